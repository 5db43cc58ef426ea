#include "run/failure_report.h"

#include "text/print.h"

namespace quillet {

void reportFailure(platform::System& system, const Failure& failure) {
  using text::printText;
  const std::string& path = failure.subject();
  const FailureCode code = failure.code();
  if (code == failure::MEM) printText(system, "Error: Out of Memory!\n");
  if (code == failure::LIB) printText(system, "Error: Could not open %s V%ld\n", "utility.library", 37);
  if (code == failure::ARGS) printText(system, "Error: Wrong arguments!\n");
  if (code == failure::NREV) printText(system, "Error: Could not open revision file \"%s\"!\n", path);
  if (code == failure::RREV) printText(system, "Error: Could not read revision file \"%s\"!\n", path);
  if (code == failure::NPRO) {
    printText(system, "Error: No protofile specified in either arguments or revision file!\n");
  }
  if (code == failure::NTAR) printText(system, "Error: No target specified in either arguments or revision file!\n");
  if (code == failure::OPRO) printText(system, "Error: Could not open prototype file \"%s\"!\n", path);
  if (code == failure::SPRO) printText(system, "Error: proto file size <= 0!\n");
  if (code == failure::RPRO) printText(system, "Error: Could not read prototype file \"%s\"!\n", path);
  if (code == failure::ETAR) printText(system, "Error: Could not open target file \"%s\" for writing!\n", path);
  if (code == failure::WTAR) printText(system, "Error: Could not write target file \"%s\"!\n", path);
  if (code == failure::KEYL) printText(system, "Error: keyword length exceeds 1000 chars, aborting!\n");
}

}  // namespace quillet
