#include "driver/run.h"
#include "driver/signals.h"

int main(int argc, char** argv) {
  pelmora::prepare_signals();
  return pelmora::run(argc, argv);
}
