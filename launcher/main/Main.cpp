/*
 * Hands the command line to runLauncher and exits with its result.
 */
#include "launcher/Launcher.h"

int main(int argc, char** argv) {
    return launcher::runLauncher(argc, argv);
}
