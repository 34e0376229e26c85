#pragma once

// A project engine on the rendering device, without an application: the test thread is its model thread. The base
// of the fixtures that render a project (test renders, the render queue).

#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/io/RenderingAudioIoDevice.h"
#include "engine/core/test/WavTestSupport.h"
#include "engine/slave/model/EngineDocumentObjectManager.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/VantelEngine.h"
#include "engine/slave/model/document/RenderingTask.h"
#include "engine/slave/model/recording/AudioRenderingSubTask.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"
#include "schema/vantel_core/Enums.h"
#include "solvane/lib/core/DefaultObjectManager.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vnl::core::test {

/// A sub-task that records the reports it sends to the application.
class ObservedSubTask : public AudioRenderingSubTask {
public:
    void errorWritingAudioFile(const base::core::String& message) override {
        mReports.push_back(message.toStdString());
    }
    std::vector<std::string> mReports;
};

/// A task that records its answers to the application.
class ObservedTask : public RenderingTask {
public:
    void finishedRendering(bool wasSuccessful, const base::core::String& reason) override {
        RenderingTask::finishedRendering(wasSuccessful, reason);
        mAnswers.emplace_back(wasSuccessful, reason.toStdString());
        mEngineStatesAtAnswers.push_back(VantelEngine::current() != nullptr ? VantelEngine::current()->state() : -1);
    }
    void addWarpMarker(double beats, double seconds) override {
        RenderingTask::addWarpMarker(beats, seconds);
        mMarkers.emplace_back(beats, seconds);
    }
    std::vector<std::pair<bool, std::string>> mAnswers;
    std::vector<std::pair<double, double>> mMarkers;
    /// The engine's state as each answer was given.
    std::vector<base::core::int32> mEngineStatesAtAnswers;
};

inline base::core::SmartPtr<ObservedSubTask> makeSubTask(const std::string& file, base::core::int32 receiver = 0,
                                                         base::core::int32 errorMode = 0,
                                                         base::core::int32 latency = 0) {
    registeredModel();
    base::core::SmartPtr<ObservedSubTask> subTask(new ObservedSubTask());
    subTask->bindRelationships();
    auto* definition = AudioRenderingSubTask::getStaticClassDefinition();
    definition->getOutputFileDefinition()->set(subTask.get(), base::core::String(file.c_str()));
    definition->getStreamedDataReceiverIdDefinition()->set(subTask.get(), receiver);
    definition->getErrorSimulationModeDefinition()->set(subTask.get(), errorMode);
    definition->getOutputLatencyDefinition()->set(subTask.get(), latency);
    return subTask;
}

/// A task over `start` .. `end` beats in `depth` with `subTasks`.
inline base::core::SmartPtr<ObservedTask>
makeRenderTask(double start, double end, const std::vector<base::core::SmartPtr<ObservedSubTask>>& subTasks,
               SampleBitDepth* depth = &SampleBitDepth::INT24) {
    registeredModel();
    base::core::SmartPtr<ObservedTask> task(new ObservedTask());
    task->bindRelationships();
    auto* definition = RenderingTask::getStaticClassDefinition();
    definition->getStartBeatTimeDefinition()->set(task.get(), start);
    definition->getEndBeatTimeDefinition()->set(task.get(), end);
    definition->getBitDepthDefinition()->set(task.get(), depth);
    definition->getDitherDefinition()->set(task.get(), false);
    for (const auto& subTask : subTasks)
        task->insertSubTask(subTask.get(), task->getSubTasksCount());
    return task;
}

class RenderingProjectTest : public engine::test::WavTestDirectory {
protected:
    explicit RenderingProjectTest(const char* folder) : WavTestDirectory(folder) {}

    void SetUp() override {
        WavTestDirectory::SetUp();
        TestWorld::initializePools();
        mBlockSizeBefore = engine::runningInternalBlockSize(); // the engine's start sets it for the process
        mProject = makeTestProject(mTempo);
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

    /// The project's tempo, for a fixture to set before SetUp.
    double mTempo = 120.0;
    TestProject mProject;
    base::core::SmartPtr<VantelDocument> mRoot;
    base::core::SmartPtr<solvane::core::DefaultObjectManager> mParent;
    base::core::SmartPtr<EngineDocumentObjectManager> mManager;
    engine::IoDevice* mDevice = nullptr; // the engine's
    std::unique_ptr<VantelEngine> mEngine;
    base::core::int32 mBlockSizeBefore = 0;
};

} // namespace vnl::core::test
