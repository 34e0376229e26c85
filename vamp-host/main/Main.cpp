/*
 * Passes the command line to vampHostMain and returns its answer as exit status.
 */
#include "vamp-host/VampHostMain.h"

int main(int argc, char** argv) {
    return vamphost::vampHostMain(argc, argv);
}
