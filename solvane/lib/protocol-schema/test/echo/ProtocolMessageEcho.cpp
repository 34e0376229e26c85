// Reads one protocol message in the compact encoding from standard input with the engine's reader and writes it
// back to standard output with the engine's writer: the application stand-in's tests hand it messages from their
// own encoder. Exit status 0 on success, 1 with the reader's message on standard error when the message is refused.

#include "base/core/Exception.h"
#include "schema/solvane_protocol/SolvaneProtocolModule.h"
#include "solvane/lib/core/CoreModuleDefinition.h"
#include "solvane/lib/core/Model.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/ObjectClassDefinition.h"
#include "solvane/lib/core/ObjectReader.h"
#include "solvane/lib/core/ObjectWriter.h"
#include "solvane/lib/core/PropertyDefinition.h"
#include "solvane/lib/core/ReadOptions.h"
#include "solvane/lib/core/WriteOptions.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <vector>

int main() {
    using namespace solvane;
    std::vector<base::core::uint8> bytes((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    base::core::SmartPtr<core::Model> model(new core::Model());
    protocol::ensureProtocolModule(*model);
    base::core::SmartPtr<core::ModelObject> message;
    try {
        core::readObjectFromData(*model->getCoreModule()->getObjectClass(), message, bytes,
                                 core::messageReadOptions());
    } catch (const base::core::Exception& exception) {
        std::cerr << exception.getTypeName() << ": " << exception.getMessage().toStdString() << "\n";
        return 1;
    }
    std::vector<base::core::uint8> written;
    core::writeObjectToBuffer(message.get(), written, core::messageWriteOptions());
    std::fwrite(written.data(), 1, written.size(), stdout);
    return 0;
}
