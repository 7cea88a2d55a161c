/*
 * Hands the host the exit routine and the game's bindings.
 */
#include "handlers.h"

int main(int argc, char** argv) { return host::run_program(argc, argv, exit_routine, game_bindings()); }
