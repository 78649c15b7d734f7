/*
 * Entry point: hands argc and argv to run_program and returns its status.
 */
#include "belvik/app/program.hpp"

int main(int argc, char** argv) { return belvik::app::run_program(argc, argv); }
