#include "engine/slave/EngineProgram.h"

int main(int argc, char** argv) {
    return engine::runEngineProgram(argc, argv);
}
