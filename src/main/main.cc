// The vorn process. It takes no options; see README.md.
#include "main/process.h"
#include "plugins/registry.h"

int main() { return vorn::main::RunProcess(vorn::plugins::Registry()); }
