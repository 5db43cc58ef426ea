/* A client of Quillet: prints the version that the build stamped into version.h. */
#include <stdio.h>

#include "version.h"

int main(void) {
  printf("client %s (%s)\n", CLIENT_VERSION, CLIENT_DATE);
  return 0;
}
