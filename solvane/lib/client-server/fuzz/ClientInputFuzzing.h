#pragma once

// The one body of the client input fuzz targets: what a client reads from the application, read as the client
// reads it. One compact input over the protocol model with the message options gives the login answer and then one
// message after the other; the answer's document is read with the document options, and the object data of
// change requests and operation arguments (compact or JSON) with the client's own read options, all in the
// client's document model. Any bytes must end in objects or exceptions, never in a crash, a hang or a sanitizer
// report; every message read writes and reads again to the same bytes. A target names the document model.

#include "base/core/Exception.h"
#include "schema/solvane_protocol/CompositeRequestBase.h"
#include "schema/solvane_protocol/InsertItemFromDataChangeRequestBase.h"
#include "schema/solvane_protocol/InsertItemFromJSONDataChangeRequestBase.h"
#include "schema/solvane_protocol/InvokeOperationRequestBase.h"
#include "schema/solvane_protocol/ListProtocolValueBase.h"
#include "schema/solvane_protocol/LoginSucceededResponseBase.h"
#include "schema/solvane_protocol/ObjectProtocolValueBase.h"
#include "schema/solvane_protocol/SetPointerValueFromDataChangeRequestBase.h"
#include "schema/solvane_protocol/SetPointerValueFromJSONDataChangeRequestBase.h"
#include "schema/solvane_protocol/SolvaneProtocolModule.h"
#include "solvane/lib/client-server/Client.h"
#include "solvane/lib/client-server/ProtocolModel.h"
#include "solvane/lib/core/CompactBinaryObjectInput.h"
#include "solvane/lib/core/CoreModuleDefinition.h"
#include "solvane/lib/core/Model.h"
#include "solvane/lib/core/ObjectClassDefinition.h"
#include "solvane/lib/core/ObjectReader.h"
#include "solvane/lib/core/ObjectWriter.h"
#include "solvane/lib/core/ReadOptions.h"
#include "solvane/lib/core/WriteOptions.h"
#include "solvane/lib/json-io/JSONSerializationFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace solvane::fuzz {

using base::core::SmartPtr;
using Bytes = std::vector<base::core::uint8>;

/// A client's document model and a client over it that is never started: its read options are the ones the
/// client reads sent objects with (a reference outside the sent tree names no live object).
struct ClientContext {
    base::core::SmartPtr<core::Model> model;
    base::core::SmartPtr<client::Client> client;

    explicit ClientContext(core::Model* documentModel)
        : model(documentModel),
          client(new client::Client(nullptr, base::core::String(), base::core::String(), documentModel)) {}
    const core::ClassDefinition& anyObject() const { return *model->getCoreModule()->getObjectClass(); }
};

/// Object data the client reads into the document model; a refusal is an exception the client turns into an
/// error answer.
inline void readSentObject(const ClientContext& context, const Bytes& data) {
    SmartPtr<core::ModelObject> object;
    try {
        core::readObjectFromData(context.anyObject(), object, data, context.client->getReadOptions());
    } catch (const base::core::Exception&) {
    }
}

inline void readSentJSON(const ClientContext& context, const base::core::String& text) {
    const std::string utf8 = text.toStdString();
    const Bytes bytes(utf8.begin(), utf8.end());
    SmartPtr<core::ModelObject> object;
    try {
        core::readObjectFromBytes(context.anyObject(), object, bytes,
                                  solvane::json_io::JSONSerializationFormat::instance(),
                                  context.client->getReadOptions());
    } catch (const base::core::Exception&) {
    }
}

/// Every object a message carries as data, in composite requests and in operation arguments too. A message may
/// name an object of its own twice, even inside itself (the client refuses such nesting before it runs anything):
/// each object is visited once.
inline void readCarriedObjects(const ClientContext& context, core::ModelObject* message,
                               std::set<const core::ModelObject*>& visited) {
    if (message == nullptr || !visited.insert(message).second) {
        return;
    }
    if (auto* insert = dynamic_cast<protocol::InsertItemFromDataChangeRequest*>(message)) {
        readSentObject(context, insert->getObjectData());
    } else if (auto* pointer = dynamic_cast<protocol::SetPointerValueFromDataChangeRequest*>(message)) {
        readSentObject(context, pointer->getObjectData());
    } else if (auto* insertJSON = dynamic_cast<protocol::InsertItemFromJSONDataChangeRequest*>(message)) {
        readSentJSON(context, insertJSON->getObjectData());
    } else if (auto* pointerJSON = dynamic_cast<protocol::SetPointerValueFromJSONDataChangeRequest*>(message)) {
        readSentJSON(context, pointerJSON->getObjectData());
    } else if (auto* value = dynamic_cast<protocol::ObjectProtocolValue*>(message)) {
        readSentObject(context, value->getObjectData());
    } else if (auto* list = dynamic_cast<protocol::ListProtocolValue*>(message)) {
        for (base::core::int32 i = 0; i < list->getValuesCount(); ++i) {
            readCarriedObjects(context, list->getValue(i), visited);
        }
    } else if (auto* call = dynamic_cast<protocol::InvokeOperationRequest*>(message)) {
        for (base::core::int32 i = 0; i < call->getArgumentsCount(); ++i) {
            readCarriedObjects(context, call->getArgument(i), visited);
        }
    } else if (auto* composite = dynamic_cast<protocol::CompositeRequest*>(message)) {
        for (base::core::int32 i = 0; i < composite->getRequestsCount(); ++i) {
            readCarriedObjects(context, composite->getRequest(i), visited);
        }
    }
}

/// A message read writes bytes that read to a message writing the same bytes.
inline void checkRoundTrip(core::ModelObject* message) {
    const core::ClassDefinition& anyMessage = *protocol::ProtocolModel::instance().getCoreModule()->getObjectClass();
    Bytes first;
    core::writeObjectToBuffer(message, first, core::messageWriteOptions());
    SmartPtr<core::ModelObject> again;
    core::readObjectFromData(anyMessage, again, first, core::messageReadOptions());
    Bytes second;
    core::writeObjectToBuffer(again.get(), second, core::messageWriteOptions());
    if (again == nullptr || second != first) {
        std::abort();
    }
}

/// The whole fuzz step of one input.
inline int fuzzClientInput(const ClientContext& context, const std::uint8_t* data, std::size_t size) {
    core::CompactBinaryObjectInput input(data, size, &protocol::ProtocolModel::instance(), &core::messageReadOptions());
    try {
        SmartPtr<core::ModelObject> answer;
        core::readObject(*protocol::SolvaneProtocolModule::getInstance()->getLoginResponseClass(), answer, input,
                         core::messageReadOptions());
        checkRoundTrip(answer.get());
        if (auto* succeeded = dynamic_cast<protocol::LoginSucceededResponse*>(answer.get())) {
            SmartPtr<core::ModelObject> document;
            try {
                core::readObjectFromData(context.anyObject(), document, succeeded->getDocumentData(),
                                         core::documentReadOptions());
            } catch (const base::core::Exception&) {
            }
        }
        const core::ClassDefinition& anyMessage =
            *protocol::ProtocolModel::instance().getCoreModule()->getObjectClass();
        for (;;) {
            SmartPtr<core::ModelObject> message;
            core::readObject(anyMessage, message, input, core::messageReadOptions());
            checkRoundTrip(message.get());
            std::set<const core::ModelObject*> visited;
            readCarriedObjects(context, message.get(), visited);
        }
    } catch (const base::core::Exception&) {
        // the end of the input, or a message the client refuses: the client drops the connection
    }
    return 0;
}

} // namespace solvane::fuzz
