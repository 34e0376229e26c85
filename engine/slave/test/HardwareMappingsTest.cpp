// Hardware control mappings of a project: the take-over of absolute controls, relative adjustment with steps and
// rests, touch messages, button actions, and the dispatch of hardware events through a controller built from
// model objects. Parameter nodes are real ones below a host that holds the user-input buffer; every mapping call
// runs on a real-time thread with the allocation trap armed.

#include "engine/slave/model/hardware/HardwareMappings.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/slave/EngineSettings.h"
#include "engine/slave/model/ComponentNode.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/VantelDocumentNode.h"
#include "engine/slave/model/hardware/HardwareMappingNodes.h"
#include "engine/slave/model/parameter/BooleanValueAtom.h"
#include "engine/slave/model/parameter/BooleanValueAtomNode.h"
#include "engine/slave/model/parameter/DecimalValueAtom.h"
#include "engine/slave/model/parameter/DecimalValueAtomNode.h"
#include "engine/slave/model/parameter/DecimalValueType.h"
#include "engine/slave/model/parameter/IntegerValueAtom.h"
#include "engine/slave/model/parameter/IntegerValueAtomNode.h"
#include "engine/slave/test/DeviceTestSupport.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/HardwareTestSupport.h"
#include "schema/vantel_core/IntegerValueTypeBase.h"
#include "schema/vantel_core/VantelCoreModule.h"
#include "solvane/lib/core/Model.h"

#include "base/core/Clock.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace vnl::core::test {
namespace {

using engine_configuration::HardwareControllerEvent;
using engine_configuration::HardwareControllerEventKind;
using engine_configuration::test::appendItem;
using engine_configuration::test::storeTarget;


/// Records the touch messages its node posts.
template <typename Base> class Observed : public Base {
public:
    // Notes the two touch messages in order of arrival and forwards every message to the base
    // class, so the atom behaves as it would without the recording.
    void receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) override {
        if (id == ValueAtomNode::kTouchBeganMessage || id == ValueAtomNode::kTouchEndedMessage)
            mReceived.push_back(id);
        Base::receiveNodeMessage(id, payload);
    }
    std::vector<int32> mReceived;
};

// Stands in as parent of the parameter nodes. The buffer is a public member so that block() can
// apply and end the input that mappings have left in it.
class HostNode final : public ComponentNode, public ValueAtomUserInputHost {
public:
    HostNode() : ComponentNode(nullptr) {}
    ValueAtomUserInputBuffer& valueAtomUserInputBuffer() noexcept override { return mInput; }
    ValueAtomUserInputBuffer mInput;
};

/// Sets the process-wide take-over mode for one test.
struct TakeOverMode {
    // Saves the old mode before replacing it. The destructor puts it back even when a failed
    // ASSERT leaves the test early, so that no later test inherits the mode.
    explicit TakeOverMode(int32 mode) : mPrevious(engine::gControllerTakeOverMode.load()) {
        engine::gControllerTakeOverMode = mode;
    }
    ~TakeOverMode() { engine::gControllerTakeOverMode = mPrevious; }
    int32 mPrevious;
};

// Owns the parameter nodes through raw pointers and holds their model objects through counted
// references. Mappings and control nodes that point at these parameters should be declared after
// the world, so that they are destroyed before it.
class MappingWorld {
public:
    ~MappingWorld() {
        // The body of the destructor runs before the members are destroyed, so both this tick and
        // the deletes happen while the host and the model objects still exist.
        mWorld.tick();
        for (EngineObjectNode* node : mNodes)
            delete node;
    }
    /// A decimal parameter of [0, 1] starting at `value`.
    DecimalValueAtomNode& decimal(double value) {
        auto type = make<DecimalValueType>();
        // The qualified calls run the base class's setters directly, past any override in
        // DecimalValueType.
        type->DecimalValueTypeBase::setMin(0.0);
        type->DecimalValueTypeBase::setMax(1.0);
        // With smoothing off, a test can compare the parameter with its target after a single
        // block.
        type->DecimalValueTypeBase::setParameterSmoothing(false);
        auto atom = make<Observed<DecimalValueAtom>>();
        atom->getClassDefinition()->getValueTypeDefinition()->storeTarget(atom.get(), type.get());
        // The local pointers end with this function; these references keep the type and the atom
        // alive for as long as the node needs them.
        mKeep.push_back(SmartPtr<solvane::core::ModelObject>(type.get()));
        mKeep.push_back(SmartPtr<solvane::core::ModelObject>(atom.get()));
        auto& node = adopt<DecimalValueAtomNode>(*atom);
        // The start value is set inside a block, on the real-time thread, as later changes to the
        // parameter are.
        block([&] { node.setFromNormalized(value, nullptr, 0); });
        return node;
    }
    /// An integer parameter of 0..10 (a step is 0.1).
    IntegerValueAtomNode& integer() {
        auto type = make<IntegerValueType>();
        type->IntegerValueTypeBase::setMin(0);
        type->IntegerValueTypeBase::setMax(10);
        auto atom = make<IntegerValueAtom>();
        atom->getClassDefinition()->getValueTypeDefinition()->storeTarget(atom.get(), type.get());
        mKeep.push_back(SmartPtr<solvane::core::ModelObject>(type.get()));
        mKeep.push_back(SmartPtr<solvane::core::ModelObject>(atom.get()));
        return adopt<IntegerValueAtomNode>(*atom);
    }
    BooleanValueAtomNode& boolean() {
        auto atom = make<BooleanValueAtom>();
        mKeep.push_back(SmartPtr<solvane::core::ModelObject>(atom.get()));
        return adopt<BooleanValueAtomNode>(*atom);
    }
    // The cast is unchecked, so NodeType must be the node class that this atom creates. The parent
    // is set before the process callback is updated, and the node is recorded for deletion by the
    // destructor.
    template <typename NodeType> NodeType& adopt(ValueAtom& atom) {
        auto* node = static_cast<NodeType*>(atom.getOrCreateNode());
        node->setParent(&mHost);
        node->updateProcessCallback();
        mNodes.push_back(node);
        return *node;
    }
    /// One block on a real-time thread: `during` (the mappings' work), then the user input applied and ended.
    void block(const std::function<void()>& during) {
        // Capturing by reference is fine here because the thread is joined before this function
        // returns.
        std::thread audio([&] {
            base::core::RealtimeScope realtime;
            // Batches from earlier model changes are applied first, so that `during` already sees
            // inserted, changed or removed nodes. An empty `during` is therefore enough to bring a
            // change across.
            mWorld.mManager.applyBatches();
            during();
            // Mapping calls leave their values in the host's buffer; only here do they reach the
            // parameters. A test can thus read a result after the block, not inside `during`.
            mHost.mInput.applyUserInput();
            mHost.mInput.endBlock();
        });
        // Joining before the tick keeps the model side from running while the audio thread is
        // still at work.
        audio.join();
        mWorld.tick();
    }

    TestWorld mWorld;
    HostNode mHost;
    std::vector<EngineObjectNode*> mNodes;
    std::vector<SmartPtr<solvane::core::ModelObject>> mKeep;
};

// ---- absolute controls

TEST(HardwareParameterMappings, TakeOverFollowsTheModesCurves) {
    struct Case {
        int32 mode;
        double start;
        std::vector<double> values;
        double min;
        double max;
        double expected;
        bool caught;
    };
    // Without a take-over rule the value is mapped linearly from min to max: 0.5 into 0.2..0.6
    // gives 0.2 + 0.5 × 0.4 = 0.4, and 0.25 into the inverted 0.6..0.2 gives 0.6 - 0.25 × 0.4 =
    // 0.5. In the scaling rows the divisor uses the new control value 0.5, not the previous one,
    // and the first value only sets the point from which movement is measured.
    const Case cases[] = {
        {1, 0.5, {0.2, 0.9}, 0.0, 1.0, 0.9, true},     // catch: the control passed the parameter
        {1, 0.5, {0.2, 0.4}, 0.0, 1.0, 0.5, false},    // catch: not reached
        {1, 0.5, {0.52}, 0.0, 1.0, 0.52, true},        // catch: within 0.05 at once
        {1, 0.5, {0.9}, 0.0, 1.0, 0.5, false},         // catch: a first value waits for a second
        {3, 0.8, {0.4, 0.5}, 0.0, 1.0, 0.84, false},   // scaling: 0.8 + (0.8 - 1) × 0.1 / (0.5 - 1)
        {3, 0.8, {0.98, 0.995}, 0.0, 1.0, 0.8, false}, // scaling: within 0.01 of the end it moves to
        {3, 0.3, {0.6, 0.5}, 0.0, 1.0, 0.24, false},   // scaling down: 0.3 + (0.3 - 0) × -0.1 / (0.5 - 0)
        {0, 0.5, {0.3}, 0.0, 1.0, 0.3, true},          // immediate
        {0, 0.0, {0.5}, 0.2, 0.6, 0.4, true},          // immediate into 0.2..0.6
        {0, 0.0, {0.25}, 0.6, 0.2, 0.5, true},         // an inverted range
    };
    for (const Case& c : cases) {
        // Each case gets its own world and mapping, so no catch or previous control value carries
        // over. The mode is set before both and restored at the end of the pass.
        TakeOverMode mode(c.mode);
        MappingWorld world;
        DecimalValueAtomNode& parameter = world.decimal(c.start);
        AbsoluteHardwareControlParameterMappingNode mapping(nullptr, &parameter, c.min, c.max);
        // One block per value: the parameter must have taken the first value, or refused it,
        // before the second is judged.
        for (double v : c.values)
            world.block([&] { mapping.applyValue(nullptr, v, false, 0); });
        EXPECT_NEAR(parameter.normalizedValue(), c.expected, 1e-6) << c.mode << " " << c.start;
        // Scaling moves the parameter without ever counting as caught, so this is checked apart
        // from the value.
        EXPECT_EQ(mapping.caught(), c.caught) << c.mode << " " << c.start;
    }
}

TEST(HardwareParameterMappings, AnotherSourceReleasesTheCatch) {
    TakeOverMode mode(1);
    MappingWorld world;
    DecimalValueAtomNode& parameter = world.decimal(0.5);
    AbsoluteHardwareControlParameterMappingNode mapping(nullptr, &parameter, 0.0, 1.0);
    // 0.51 lies within 0.05 of 0.5 and catches at once. The next value, 0.6, is further than that
    // from the parameter but is followed, because the catch holds.
    world.block([&] { mapping.applyValue(nullptr, 0.51, false, 0); });
    world.block([&] { mapping.applyValue(nullptr, 0.6, false, 0); });
    EXPECT_TRUE(mapping.caught());
    EXPECT_NEAR(parameter.normalizedValue(), 0.6, 1e-6);
    // Automation moves the parameter; the next control value does not move it, and the catch is gone.
    world.block([&] { parameter.setFromNormalized(0.1, nullptr, 0); });
    // Neither way of catching applies: 0.7 is far from 0.1, and the control's last two values, 0.6
    // and 0.7, are both above it, so nothing was passed.
    world.block([&] { mapping.applyValue(nullptr, 0.7, false, 0); });
    EXPECT_FALSE(mapping.caught());
    EXPECT_NEAR(parameter.normalizedValue(), 0.1, 1e-6);
    // The take-over-immediately switch of the control overrides the mode.
    world.block([&] { mapping.applyValue(nullptr, 0.9, true, 0); });
    // 0.9 is just as far from 0.1, so only the switch passed as `true` can have caught it.
    EXPECT_TRUE(mapping.caught());
    EXPECT_NEAR(parameter.normalizedValue(), 0.9, 1e-6);
}

// ---- relative controls

TEST(HardwareParameterMappings, RelativeAmountsStepAndKeepTheRest) {
    MappingWorld world;
    IntegerValueAtomNode& stepped = world.integer();
    // The mapping keeps the unused part of an adjustment between calls, so the same object has to
    // serve the whole sequence.
    RelativeHardwareControlParameterMappingNode mapping(nullptr, &stepped, 0.0, 1.0, 1.0);
    std::vector<int32> values;
    for (int i = 0; i < 3; ++i) {
        // Each 0.04 is smaller than the step of 0.1. The rest grows to 0.04 and 0.08 without
        // moving the parameter; the third call makes 0.12, takes one step and leaves 0.02.
        world.block([&] { mapping.applyAdjustment(nullptr, 0.04, 0.1, 0); });
        values.push_back(stepped.current());
    }
    EXPECT_EQ(values, (std::vector<int32>{0, 0, 1})) << "0.12 + 0.0001 is one step";
    EXPECT_NEAR(mapping.residual(), 0.02, 1e-9);
    // A change of direction drops the rest.
    world.block([&] { mapping.applyAdjustment(nullptr, -0.04, 0.1, 0); });
    // Had the rest been kept, it would be 0.02 - 0.04 = -0.02. Dropping it means a turn back
    // starts from zero.
    EXPECT_NEAR(mapping.residual(), -0.04, 1e-9);
    EXPECT_EQ(stepped.current(), 1);

    // A new mapping starts without a rest. The five adjustments below add up to 2.5, more than the
    // whole range, so any effect would show.
    RelativeHardwareControlParameterMappingNode noSteps(nullptr, &stepped, 0.0, 1.0, 1.0);
    for (int i = 0; i < 5; ++i)
        world.block([&] { noSteps.applyAdjustment(nullptr, 0.5, 0.0, 0); });
    EXPECT_EQ(stepped.current(), 1) << "a step size of 0 leaves stepped parameters alone";
}

TEST(HardwareParameterMappings, RelativeAmountsOnAnInvertedRangeMoveDownWithinIt) {
    MappingWorld world;
    DecimalValueAtomNode& parameter = world.decimal(0.4);
    RelativeHardwareControlMappingsNode control(nullptr, 2.0, 0.0);
    // With 0.6 as minimum and 0.2 as maximum, a positive amount moves the parameter towards 0.2.
    control.addChild(0, new RelativeHardwareControlParameterMappingNode(nullptr, &parameter, 0.6, 0.2, 1.0), 0);
    world.block([&] { control.applyAdjustment(0.05, 0); });
    // 0.05 × 2.0 = 0.1, taken off 0.4. The amount is not scaled by the width of the range, which
    // would have given 0.4 - 0.1 × 0.4 = 0.36.
    EXPECT_NEAR(parameter.normalizedValue(), 0.3, 1e-6) << "amount × the control's sensitivity, reversed";
    for (int i = 0; i < 5; ++i)
        world.block([&] { control.applyAdjustment(0.05, 0); });
    // Five more moves of 0.1 would end at -0.2. The parameter stops at the lower bound of the
    // mapping, not at its own minimum of 0.
    EXPECT_NEAR(parameter.normalizedValue(), 0.2, 1e-6);
}

// ---- touch

TEST(HardwareParameterMappings, TouchReachesEveryMappedParameterAndLateMappings) {
    MappingWorld world;
    DecimalValueAtomNode& first = world.decimal(0.0);
    DecimalValueAtomNode& second = world.decimal(0.0);
    // The atoms made by decimal() are Observed ones. The reference cast throws if that ever
    // changes, instead of reading a wrong object.
    auto& firstAtom = dynamic_cast<Observed<DecimalValueAtom>&>(*first.valueAtom());
    auto& secondAtom = dynamic_cast<Observed<DecimalValueAtom>&>(*second.valueAtom());
    AbsoluteHardwareControlMappingsNode knob(nullptr, false);
    knob.addChild(0, new AbsoluteHardwareControlParameterMappingNode(nullptr, &first, 0.0, 1.0), 0);
    auto* late = new AbsoluteHardwareControlParameterMappingNode(nullptr, &second, 0.0, 1.0);
    // As the model thread does: room for the insertion is sent ahead, so the audio thread does not allocate.
    world.mWorld.change([&] { knob.prepareChildInsert(world.mWorld.mManager, 0, late); });
    world.block([&] {
        knob.handleBeginTouch(0);
        // The second begin finds the knob already held and must not post a second message.
        knob.handleBeginTouch(0);
        // Added while the knob is held, this mapping has missed both begin calls, so the insertion
        // itself has to start the touch on its parameter.
        knob.addChild(0, late, 1);
    });
    EXPECT_EQ(firstAtom.mReceived, std::vector<int32>{ValueAtomNode::kTouchBeganMessage}) << "once";
    EXPECT_EQ(secondAtom.mReceived, std::vector<int32>{ValueAtomNode::kTouchBeganMessage}) << "mapped while held";
    // Taking a mapping out of a held knob must end the touch on its parameter, since the later
    // handleEndTouch no longer reaches it.
    world.block([&] { knob.removeChild(0, late, 1); });
    EXPECT_EQ(secondAtom.mReceived.back(), ValueAtomNode::kTouchEndedMessage);
    // After the removal the knob no longer owns this node, so the test deletes it. It goes before
    // the touch ends, so the knob must not keep a pointer to it.
    delete late;
    world.block([&] { knob.handleEndTouch(0); });
    EXPECT_EQ(firstAtom.mReceived.back(), ValueAtomNode::kTouchEndedMessage);
    // One begin and one end: the knob's own end of touch added nothing for the removed mapping.
    EXPECT_EQ(secondAtom.mReceived.size(), 2u);
}

// ---- buttons

TEST(HardwareButtonMappings, ActionsRunInOrderAndMakeAMomentarySwitch) {
    MappingWorld world;
    BooleanValueAtomNode& a = world.boolean();
    BooleanValueAtomNode& b = world.boolean();
    // Action 1 switches a boolean on. Starting `b` in that state is what makes the later
    // switch-off by action 2 visible.
    world.block([&] { b.performAction(1, 0, nullptr); });
    ASSERT_TRUE(b.current());
    // The button owns its action lists' nodes.
    auto* pressed = new HardwareActionMappingsNode(nullptr);
    auto* released = new HardwareActionMappingsNode(nullptr);
    // The last argument is the position in the list, and the actions run in that order.
    pressed->addChild(0, new HardwareActionMappingNode(nullptr, 1, &a), 0);
    pressed->addChild(0, new HardwareActionMappingNode(nullptr, 2, &b), 1);
    pressed->addChild(0, new HardwareActionMappingNode(nullptr, 7, &b), 2);      // unknown ids do nothing
    // Placed among valid actions, the entries without effect show that the list is run through
    // without failing on them.
    pressed->addChild(0, new HardwareActionMappingNode(nullptr, 0, nullptr), 3); // no target: skipped
    released->addChild(0, new HardwareActionMappingNode(nullptr, 2, &a), 0);
    HardwareButtonMappingsNode button(nullptr, pressed, released);
    // The constructor makes itself the parent of both lists. They were created with new and are
    // not deleted here, because they go with the button.
    EXPECT_EQ(pressed->getParent(), &button);
    world.block([&] { button.runPressedActions(1.0, 0, 0); });
    EXPECT_TRUE(a.current());
    EXPECT_FALSE(b.current());
    // Releasing runs the other list, whose only entry switches `a` off; `b` is not in it and stays
    // off.
    world.block([&] { button.runReleasedActions(0.0, 0, 0); });
    EXPECT_FALSE(a.current()) << "on exactly while held";

    // A button may lack either list; running one that is null does nothing.
    HardwareButtonMappingsNode empty(nullptr, nullptr, nullptr);
    world.block([&] { empty.runPressedActions(1.0, 0, 0); });
    EXPECT_FALSE(a.current());
}

// ---- a controller from model objects

TEST(HardwareControllerMappings, EventsReachTheControlsOfTheControllerAndCaughtIsPublished) {
    // In mode 0 the first value takes effect at once, so one event is enough to move the parameter
    // and set the caught state.
    TakeOverMode mode(0);
    MappingWorld world;
    DecimalValueAtomNode& parameter = world.decimal(0.0);

    auto controller = make<HardwareControllerMappings>();
    controller->getClassDefinition()->getHardwareControllerIdDefinition()->set(controller.get(), 7);
    auto knob = make<AbsoluteHardwareControlMappings>();
    auto mapping = make<AbsoluteHardwareControlParameterMapping>();
    storeTarget(mapping.get(), "parameter", parameter.valueAtom());
    // The upper end is set so that a control value of 0.25 arrives as 0.25.
    mapping->HardwareControlParameterMappingBase::setMaxNormalizedValue(1.0);
    appendItem(knob.get(), "parameter_mappings", mapping.get());
    // The knob is the first entry of this list, so events reach it under control id 0.
    appendItem(controller.get(), "hardware_controls", knob.get());
    auto button = make<HardwareButtonMappings>();
    // The non-zero top byte marks a manually mapped control, which is found by its whole id, not
    // by its position.
    button->getClassDefinition()->getControlIdDefinition()->set(button.get(), static_cast<int64>(0x0200000000000005));
    auto actions = make<HardwareActionMappings>();
    auto action = make<HardwareActionMapping>();
    BooleanValueAtomNode& light = world.boolean();
    storeTarget(action.get(), "target_object", light.valueAtom());
    action->HardwareActionMappingBase::setEngineActionId(0);
    appendItem(actions.get(), "action_mappings", action.get());
    storeTarget(button.get(), "pressed_action_mappings", actions.get());
    appendItem(controller.get(), "manually_mapped_hardware_controls", button.get());

    NodeChildContainer<EngineObjectNode> controllers;
    // Creating the controller's node brings the nodes of its controls, mappings and actions with
    // it. The container is declared after the world, so it is destroyed before the parameters that
    // those nodes point to.
    controllers.insert(controller->getOrCreateNode(), 0);

    auto event = [](HardwareControllerEventKind kind, int32 controllerId, base::core::uint64 control, double value) {
        HardwareControllerEvent e;
        e.mKind = static_cast<int32>(kind);
        e.mControllerId = controllerId;
        e.mControlId = control;
        e.mValue = value;
        return e;
    };
    world.block([&] {
        dispatchHardwareEvent(event(HardwareControllerEventKind::AbsoluteValue, 7, 0, 0.25), controllers, 0);
        // Another controller, an index beyond the list, a kind that does not fit: dropped.
        dispatchHardwareEvent(event(HardwareControllerEventKind::AbsoluteValue, 8, 0, 0.75), controllers, 0);
        dispatchHardwareEvent(event(HardwareControllerEventKind::AbsoluteValue, 7, 3, 0.75), controllers, 0);
        // The control exists, but it is an absolute one, so a relative adjustment has nothing to
        // act on.
        dispatchHardwareEvent(event(HardwareControllerEventKind::RelativeAdjustment, 7, 0, 0.5), controllers, 0);
        dispatchHardwareEvent(event(HardwareControllerEventKind::Pressed, 7, 0x0200000000000005, 1.0), controllers, 0);
    });
    // The two dropped absolute events carried 0.75, so one that slipped through would show here.
    EXPECT_NEAR(parameter.normalizedValue(), 0.25, 1e-6);
    EXPECT_TRUE(mapping->getHasBeenCaught()) << "published from the node's message";
    EXPECT_TRUE(light.current()) << "the manually mapped button toggled its target";
    // The action list's node goes with the button's node.
    EXPECT_EQ(actions->getNode()->getParent(), button->getNode());
}

TEST(HardwareControllerMappings, MappingsInsertedAndRemovedInTheModelReachTheControlNode) {
    TakeOverMode mode(0);
    MappingWorld world;
    DecimalValueAtomNode& first = world.decimal(0.0);
    DecimalValueAtomNode& second = world.decimal(0.0);
    auto knob = make<AbsoluteHardwareControlMappings>();
    auto* knobNode = static_cast<AbsoluteHardwareControlMappingsNode*>(knob->getOrCreateNode());
    // The knob's node is in no controller's list, so the test has to own it.
    std::unique_ptr<EngineObjectNode> owner(knobNode);
    std::vector<SmartPtr<AbsoluteHardwareControlParameterMapping>> mappings;
    for (DecimalValueAtomNode* parameter : {&first, &second}) {
        auto mapping = make<AbsoluteHardwareControlParameterMapping>();
        storeTarget(mapping.get(), "parameter", parameter->valueAtom());
        mapping->HardwareControlParameterMappingBase::setMaxNormalizedValue(1.0);
        mappings.push_back(mapping);
    }
    // Inserted on the model thread; the nodes join the knob when the batch is applied on the audio thread (whose
    // allocation trap would end the test if the list grew there).
    world.mWorld.change([&] {
        // The insertions take place in the model within one change. Their nodes are not in the
        // knob's list until the next block applies the batch.
        knob->insertParameterMapping(mappings[0].get(), 0);
        knob->insertParameterMapping(mappings[1].get(), 1);
    });
    // block() applies the waiting batch before this call, so both new mappings already receive the
    // value.
    world.block([&] { knobNode->applyValue(0.3, 0); });
    EXPECT_EQ(knobNode->mappings().size(), 2);
    EXPECT_NEAR(first.normalizedValue(), 0.3, 1e-6);
    EXPECT_NEAR(second.normalizedValue(), 0.3, 1e-6);
    // A range change reaches the node; a removal takes the mapping out.
    world.mWorld.change([&] { mappings[1]->setMaxNormalizedValue(0.5); });
    world.block([&] { knobNode->applyValue(0.4, 0); });
    // The new maximum halves the value: 0.4 × 0.5 = 0.2.
    EXPECT_NEAR(second.normalizedValue(), 0.2, 1e-6);
    // The pointer is taken before the removal so that the same node can be looked for afterwards.
    EngineObjectNode* removed = mappings[0]->getNode();
    world.mWorld.change([&] { knob->removeParameterMapping(mappings[0].get(), 0, false); });
    world.block([&] { knobNode->applyValue(0.8, 0); });
    EXPECT_EQ(knobNode->mappings().size(), 1);
    // 0.4 is what the previous block left. A mapping still in place would have moved the parameter
    // to 0.8.
    EXPECT_NEAR(first.normalizedValue(), 0.4, 1e-6) << "no longer mapped";
    EXPECT_NEAR(second.normalizedValue(), 0.4, 1e-6);
    EXPECT_TRUE(world.mWorld.keepsRemovedNode(removed)) << "its object lives on: the node manager keeps it";
}

TEST(HardwareControllerMappings, AControlOrActionTakenOutWithoutBeingDeletedStaysWithTheNodeManagerUntilListedAgain) {
    // The controller's manually mapped controls and an action list's actions: each list owns its nodes.
    enum class Item { kManuallyMappedControl, kAction };
    for (const Item item : {Item::kManuallyMappedControl, Item::kAction}) {
        SCOPED_TRACE(static_cast<int>(item));
        MappingWorld world;
        auto controller = make<HardwareControllerMappings>();
        auto button = make<HardwareButtonMappings>();
        auto actions = make<HardwareActionMappings>();
        auto action = make<HardwareActionMapping>();
        const bool control = item == Item::kManuallyMappedControl;
        // Only the node whose list is under test is created and owned here. It is in no list
        // itself, so nothing else would delete it.
        std::unique_ptr<EngineObjectNode> owner(control ? controller->getOrCreateNode() : actions->getOrCreateNode());
        // Used twice, for the first listing and for the return, so both take the same path through
        // the model.
        const auto list = [&] {
            if (control)
                controller->insertManuallyMappedHardwareControl(button.get(), 0);
            else
                actions->insertActionMapping(action.get(), 0);
        };
        world.mWorld.change(list);
        // The block has no work of its own; it applies the batch, without which the node would not
        // yet be in the list.
        world.block([] {});
        EngineObjectNode* node = control ? button->getNode() : action->getNode();
        // The node is used in the lines that follow, so the test stops here if there is none.
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(node->getParent(), owner.get());
        // Passing `false` takes the item out without deleting it; the model object and its node
        // live on.
        world.mWorld.change([&] {
            if (control)
                controller->removeManuallyMappedHardwareControl(button.get(), 0, false);
            else
                actions->removeActionMapping(action.get(), 0, false);
        });
        world.block([] {});
        EXPECT_TRUE(world.mWorld.keepsRemovedNode(node)) << "no list holds it while its object lives on";
        world.mWorld.change(list);
        world.block([] {});
        EXPECT_FALSE(world.mWorld.keepsRemovedNode(node)) << "its list owns it again";
        // `node` is still the pointer from before the removal, so the existing node came back
        // under its owner.
        EXPECT_EQ(node->getParent(), owner.get());
    }
}

TEST(HardwareControllerMappings, DocumentEventsWaitForTheirBlockUnlessTheirTimeIsFromAnotherClock) {
    // With no controllers, a due event has no one to reach. The test looks only at the returned
    // answer, whether the event's time had come.
    NodeChildContainer<EngineObjectNode> none;
    engine::ProcessContext context;
    context.setFrames(128);
    context.setSampleRate(48000.0);
    context.setDeviceFrames(128);
    // Ten seconds leaves room for event times well before the block without going negative.
    context.mBlockTimeNanos = 10'000'000'000;
    // std::bit_cast compiles only if both types have the same size and are trivially copyable, so
    // a change to one of them that breaks this shows up at build time.
    auto record = [](int64 time) {
        HardwareControllerEvent event;
        event.mKind = static_cast<int32>(HardwareControllerEventKind::BeginTouch);
        event.mTimeNanos = time;
        return std::bit_cast<DocumentHardwareEvent>(event);
    };
    // `due` is the expected answer. One block of 128 frames at 48000 Hz lasts 2,666,666 ns after
    // integer division, so the first time is that much before the block; the one five seconds old
    // is overdue.
    struct Case {
        int64 time;
        bool due;
    };
    // An event lands one device block after its time: one 128 frames before the block is due, one at the block's
    // time waits for the next; one an hour ahead (a wall-clock stamp) is due at once.
    for (const Case& c : {Case{context.mBlockTimeNanos - 128 * 1'000'000'000LL / 48000, true},
                          Case{context.mBlockTimeNanos, false}, Case{context.mBlockTimeNanos - 5'000'000'000LL, true},
                          Case{context.mBlockTimeNanos + 3'600'000'000'000LL, true}})
        EXPECT_EQ(dispatchDocumentHardwareEvent(record(c.time), none, context), c.due) << c.time;
    // The engine's own stamps share the device blocks' clock: a knob turned now plays in the next device block.
    context.mBlockTimeNanos = static_cast<int64>(base::core::getTimeNanos(false));
    // The stamp is taken after the block time, so the event must wait. On an unrelated clock the
    // two would lie far apart, and the event would count as due at once.
    EXPECT_FALSE(dispatchDocumentHardwareEvent(record(engine_configuration::hardwareEventNow()), none, context));
}

TEST(HardwareControllerMappings, AKnobMovesAParameterOfTheProjectThroughTheDocumentNode) {
    TakeOverMode mode(0);
    MappingWorld world;
    base::core::SmartPtr<VantelDocument> document = new VantelDocument();
    VantelDocumentNode documentNode(document.get());
    // The parameter below the document node, as the project's parameters are (through tracks and devices).
    DecimalValueAtomNode& parameter = world.decimal(0.0);
    // The parameter must sit below the document node, so that its input goes to the document's
    // buffer, which processBlock applies, and not to the host's.
    parameter.setParent(&documentNode);
    constexpr base::core::uint64 kKnobId = base::core::uint64{1} << 56 | 4; // a manually mapped control
    auto knobObject = make<AbsoluteHardwareControlMappings>();
    knobObject->getClassDefinition()->getControlIdDefinition()->set(knobObject.get(), static_cast<int64>(kKnobId));
    auto* knob = static_cast<AbsoluteHardwareControlMappingsNode*>(knobObject->getOrCreateNode());
    // This mapping is added to the node directly, without a model object.
    knob->addChild(0, new AbsoluteHardwareControlParameterMappingNode(nullptr, &parameter, 0.0, 1.0), 0);
    auto controller = make<HardwareControllerMappings>();
    controller->getClassDefinition()->getHardwareControllerIdDefinition()->set(controller.get(), 3);
    auto* controllerNode = static_cast<HardwareControllerMappingsNode*>(controller->getOrCreateNode());
    // The nodes are linked by hand instead of through the model's lists, so the parent has to be
    // set as well.
    controllerNode->addChild(0, knob, 0);
    knob->setParent(controllerNode);
    documentNode.insertChild(VantelDocument::kHardwareControllersList, controllerNode, 0);

    HardwareControllerEvent event;
    event.mKind = static_cast<int32>(HardwareControllerEventKind::AbsoluteValue);
    event.mControllerId = 3;
    event.mControlId = 0; // an indexed control beyond the controller's (empty) list
    event.mValue = 0.5;
    // The push reports whether the event was taken. Without this check, a refused event would look
    // just like one dropped for lack of a control.
    ASSERT_TRUE(documentNode.pushHardwareEvent(std::bit_cast<DocumentHardwareEvent>(event)));
    engine::ProcessContext context;
    world.block([&] { documentNode.processBlock(context); });
    EXPECT_NEAR(parameter.normalizedValue(), 0.0, 1e-6) << "no such control";

    // Only the control id differs from the first event, so the id alone decides whether the
    // parameter moves.
    event.mControlId = kKnobId;
    ASSERT_TRUE(documentNode.pushHardwareEvent(std::bit_cast<DocumentHardwareEvent>(event)));
    world.block([&] { documentNode.processBlock(context); });
    EXPECT_NEAR(parameter.normalizedValue(), 0.5, 1e-6) << "applied by the document's user input";
    // The document node is declared after the world and is destroyed first. The parameter goes
    // back to the host so that its parent is still there when the world ticks once more and
    // deletes it.
    parameter.setParent(&world.mHost);
}

} // namespace
} // namespace vnl::core::test
