// fw_instances.hpp -- the instance type of every class of the module and
// the tree of classes the compiler checks their upcasts against: an
// instance converts of itself to the instance of any of its bases, and to
// nothing else (fw_x.hpp, FwInstanceOf). A class's instance is made only by
// the class check (its `<Class>_from_hvid`, or fw_class_instance_if), after
// the host has said what the object is.
//
// The tree is the one the classes' tag tables define, each class below the
// class its first record inherits; tests/module/instances_test.cpp holds
// the two to each other. ZYMFWSAVEABLE, the root, is reached by its data
// address alone (Saveable_from_HasAHandler), so the tree starts at the one
// class derived from it.
#pragma once

#include "module/fw_x.hpp"

namespace fw_class {
struct HasAHandler {};
struct MessageHandler : HasAHandler {};
struct Message : HasAHandler {};
struct Query : Message {};
struct Behavior : HasAHandler {};
struct ProcBehav : Behavior {};
struct FuncBehav : Behavior {};
struct ObjBehav : Behavior {};
struct QueryBehav : Behavior {};
struct DelayBehav : Behavior {};
struct DelayArgBehav : DelayBehav {};
// The keyed data map stands outside the framework's tree.
struct DSMap {};
}  // namespace fw_class

using HasAHandlerInstance = FwInstanceOf<fw_class::HasAHandler>;
using MessageHandlerInstance = FwInstanceOf<fw_class::MessageHandler>;
using MessageInstance = FwInstanceOf<fw_class::Message>;
using QueryInstance = FwInstanceOf<fw_class::Query>;
using BehaviorInstance = FwInstanceOf<fw_class::Behavior>;
using ProcBehavInstance = FwInstanceOf<fw_class::ProcBehav>;
using FuncBehavInstance = FwInstanceOf<fw_class::FuncBehav>;
using ObjBehavInstance = FwInstanceOf<fw_class::ObjBehav>;
using QueryBehavInstance = FwInstanceOf<fw_class::QueryBehav>;
using DelayBehavInstance = FwInstanceOf<fw_class::DelayBehav>;
using DelayArgBehavInstance = FwInstanceOf<fw_class::DelayArgBehav>;
using DSMapInstance = FwInstanceOf<fw_class::DSMap>;
