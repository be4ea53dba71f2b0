/*
 * Passes the command line to the launcher and returns its exit code.
 */
#include "kestrum_launcher/launcher.hpp"

int main(int argc, char** argv) { return kestrum_launcher::main(argc, argv); }
