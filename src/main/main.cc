// The vorn process. It takes no options; see README.md.
#include "main/process.h"
#include "main/registry.h"

int main() { return vorn::main::RunProcess(vorn::main::Registry()); }
