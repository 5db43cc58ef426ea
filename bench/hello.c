/* hello: prints a line and exits. Built statically, it is the floor of any run: starting a
 * program and ending it, with one write between.
 */
#include <stdio.h>

int main(void) {
  puts("hello");
  return 0;
}
