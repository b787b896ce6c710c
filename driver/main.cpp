#include "driver/run.h"

int main(int argc, char** argv) { return pelmora::run(argc, argv); }
