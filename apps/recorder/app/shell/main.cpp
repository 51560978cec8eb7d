// tavrin-recorder: the menu-bar recorder.
#include "shell/startup.h"

int main(int argc, char** argv) {
  return tavrin::shell::main_entry(argc, argv);
}
