#pragma once

// A project engine on the rendering device, without an application: the test thread is its model thread. The base
// of the fixtures that render a project (test renders, the render queue).

#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/io/RenderingAudioIoDevice.h"
#include "engine/core/test/WavTestSupport.h"
#include "engine/slave/model/EngineDocumentObjectManager.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/VantelEngine.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"
#include "solvane/lib/core/DefaultObjectManager.h"

#include <memory>

namespace vnl::core::test {

class RenderingProjectTest : public engine::test::WavTestDirectory {
protected:
    explicit RenderingProjectTest(const char* folder) : WavTestDirectory(folder) {}

    void SetUp() override {
        WavTestDirectory::SetUp();
        TestWorld::initializePools();
        mBlockSizeBefore = engine::runningInternalBlockSize(); // the engine's start sets it for the process
        mProject = makeTestProject(120.0);
        mRoot = new VantelDocument(); // the configuration's stand-in, whose manager brackets the project's actions
        mParent = solvane::core::DefaultObjectManager::create(mRoot.get());
        mManager = new EngineDocumentObjectManager(nullptr, mParent.get());
        mDevice = createDevice();
        mEngine = std::make_unique<VantelEngine>(mProject.document.get(), mManager.get(), mDevice);
        mManager->beginAction();
        mEngine->start();
    }

    void TearDown() override {
        mManager->endAction();
        mEngine->stop();
        mManager->detachEngine();
        // As a closing project: the document goes first and leaves its node to the engine, which deletes it.
        mProject = TestProject();
        mEngine = nullptr;
        mManager = nullptr;
        engine::setRunningInternalBlockSize(mBlockSizeBefore);
        WavTestDirectory::TearDown();
    }

    /// The engine's device: one its caller drives, as an offline render has.
    virtual engine::IoDevice* createDevice() { return new engine::RenderingAudioIoDevice(2, 48000.0); }

    TestProject mProject;
    base::core::SmartPtr<VantelDocument> mRoot;
    base::core::SmartPtr<solvane::core::DefaultObjectManager> mParent;
    base::core::SmartPtr<EngineDocumentObjectManager> mManager;
    engine::IoDevice* mDevice = nullptr; // the engine's
    std::unique_ptr<VantelEngine> mEngine;
    base::core::int32 mBlockSizeBefore = 0;
};

} // namespace vnl::core::test
