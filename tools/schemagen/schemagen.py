#!/usr/bin/env python3
"""Generates the C++ of one schema module from schema/<module>.json.

Usage: schemagen.py --schema-dir DIR --module NAME --out-dir DIR [--prefix INCLUDE_PREFIX] [--units N]
       schemagen.py --schema-dir DIR --check          (validate every module, write nothing)
       schemagen.py --schema-dir DIR --module NAME --list-outputs --units N

Writes, under out-dir: one header per class ("<X>Base.h": XClass, XBase and the plain X), the module's header and
source, the enumerations' header and source, and the class sources split into N translation units. A file whose
content did not change is not rewritten, so the build recompiles only what the data changed.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import emit_cpp as ec  # noqa: E402
import schema as sc  # noqa: E402


def write_if_changed(path, text):
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def open_ns(ns):
    return ["namespace %s {" % ns, ""]


def close_ns(ns):
    return ["", "} // namespace %s" % ns]


def unit_count(module, units):
    """The number of class translation units: as asked, but never more than there are classes (none for a module
    of enumerations only)."""
    return min(max(1, units), len(module.classes))


def unit_names(count):
    return ["Classes%02d.cpp" % i for i in range(count)]


def unit_chunks(module, count):
    """The module's classes in `count` consecutive runs of about equal weight (a class weighs its members plus
    one), so that the units of a parallel build take about equally long."""
    weights = [len(c["members"]) + 1 for c in module.classes]
    total = sum(weights)
    chunks, start, done = [], 0, 0
    for i in range(count):
        if i == count - 1:
            end = len(weights)
        else:
            goal = total * (i + 1) / count
            end = start + 1
            # Leave at least one class for every unit still to come.
            limit = len(weights) - (count - 1 - i)
            while end < limit and done + sum(weights[start:end + 1]) <= goal:
                end += 1
        done += sum(weights[start:end])
        chunks.append(module.classes[start:end])
        start = end
    return chunks


def output_names(module, units):
    names = [ec.sc.camel(c["name"]) + "Base.h" for c in module.classes]
    names += [module.data["module_class"] + ".h", module.data["module_class"] + ".cpp", "Enums.h", "Enums.cpp"]
    return names + unit_names(unit_count(module, units))


def emit_enums(names, module, prefix):
    ns = module.data["namespace"]
    banner = ec.BANNER % module.name
    h = [banner, "#pragma once", "", '#include "base/core/String.h"', '#include "base/core/Types.h"',
         '#include "solvane/lib/core/EnumDefinition.h"', '#include "solvane/lib/core/EnumValue.h"', ""] + open_ns(ns)
    c = [banner, '#include "%s/Enums.h"' % prefix, '#include "%s/%s.h"' % (prefix, module.data["module_class"]), ""]
    c += open_ns(ns)
    for e in module.enums:
        E = sc.camel(e["name"])
        h.append("/// A value of \"%s\" (enum id %d)." % (e["qualified"], e["id"]))
        h.append("class %s final : public ::solvane::core::EnumValue {" % E)
        h.append("public:")
        h.append("    %s(const base::core::String& name, base::core::int32 ordinal);" % E)
        h.append("    base::core::String getQualifiedEnumName() const override;")
        h.append("    base::core::int32 getEnumId() const override;")
        h.append("    /// The definition the module holds.")
        h.append("    static ::solvane::core::EnumDefinition* getDefinition();")
        for v in e["values"]:
            h.append("    static %s %s;" % (E, v["name"].upper()))
        h.append("};")
        h.append("")
        h.append("/// The definition of \"%s\"." % e["qualified"])
        h.append("class %sDefinition final : public ::solvane::core::EnumDefinition {" % E)
        h.append("public:")
        h.append("    %sDefinition();" % E)
        h.append("};")
        h.append("")
        c.append("%s::%s(const base::core::String& name, base::core::int32 ordinal) : EnumValue(name, ordinal) {}"
                 % (E, E))
        c.append("base::core::String %s::getQualifiedEnumName() const { return \"%s\"; }" % (E, e["qualified"]))
        c.append("base::core::int32 %s::getEnumId() const { return %d; }" % (E, e["id"]))
        c.append("::solvane::core::EnumDefinition* %s::getDefinition() { return %s::getInstance()->get%sDefinition(); }"
                 % (E, module.data["module_class"], E))
        for v in e["values"]:
            c.append("%s %s::%s(\"%s\", %d);" % (E, E, v["name"].upper(), v["name"], v["ordinal"]))
        c.append("%sDefinition::%sDefinition() : EnumDefinition(\"%s\", %d) {" % (E, E, e["name"], e["id"]))
        for v in e["values"]:
            c.append("    addValue(&%s::%s);" % (E, v["name"].upper()))
        c.append("}")
        c.append("")
    return "\n".join(h + close_ns(ns)) + "\n", "\n".join(c + close_ns(ns)) + "\n"


def emit_module(names, module, prefix):
    ns = module.data["namespace"]
    M = module.data["module_class"]
    ensure = module.data["ensure_function"]
    banner = ec.BANNER % module.name
    h = [banner, "#pragma once", "", '#include "base/core/SmartPtr.h"', '#include "solvane/lib/core/Model.h"',
         '#include "solvane/lib/core/ModuleDefinition.h"', ""] + open_ns(ns)
    for cls in module.classes:
        h.append("class %sClass;" % sc.camel(cls["name"]))
    for e in module.enums:
        h.append("class %sDefinition;" % sc.camel(e["name"]))
    h.append("")
    h.append("/// The schema module \"%s\": %d classes, %d enumerations." % (module.name, len(module.classes),
                                                                           len(module.enums)))
    h.append("class %s final : public ::solvane::core::ModuleDefinition {" % M)
    h.append("public:")
    h.append("    /// Creates every class and enumeration definition in module order; links nothing.")
    h.append("    %s();" % M)
    h.append("    /// Clears the instance, then releases the definitions, last created first.")
    h.append("    ~%s() override;" % M)
    h.append("    /// The process-wide instance, or null.")
    h.append("    static %s* getInstance() { return sInstance; }" % M)
    h.append("    /// Whether the instance exists.")
    h.append("    static bool hasInstance() { return sInstance != nullptr; }")
    h.append("    /// Adds the dependencies, then links, defines and completes every class in module order.")
    h.append("    void linkClasses();")
    for cls in module.classes:
        X = sc.camel(cls["name"])
        h.append("    %sClass* get%sClass() const { return m%sClass.get(); }" % (X, X, X))
    for e in module.enums:
        E = sc.camel(e["name"])
        h.append("    %sDefinition* get%sDefinition() const { return m%sDefinition.get(); }" % (E, E, E))
    h.append("")
    h.append("private:")
    h.append("    static %s* sInstance;" % M)
    for cls in module.classes:
        X = sc.camel(cls["name"])
        h.append("    base::core::SmartPtr<%sClass> m%sClass;" % (X, X))
    for e in module.enums:
        E = sc.camel(e["name"])
        h.append("    base::core::SmartPtr<%sDefinition> m%sDefinition;" % (E, E))
    h.append("};")
    h.append("")
    h.append("/// Registers the module with `model` once per process, after the modules it depends on.")
    h.append("void %s(::solvane::core::Model& model);" % ensure)

    c = [banner, '#include "%s/%s.h"' % (prefix, M), '#include "%s/Enums.h"' % prefix]
    for cls in module.classes:
        c.append('#include "%s/%sBase.h"' % (prefix, sc.camel(cls["name"])))
    c.append('#include "solvane/lib/core/CoreModuleDefinition.h"')
    deps = [d for d in module.data["depends"] if d != sc.CORE_MODULE]
    for d in deps:
        dm = names.schema.module(d)
        c.append('#include "%s/%s.h"' % (dm.data.get("_prefix", "schema/" + d), dm.data["module_class"]))
    c.append("")
    c += open_ns(ns)
    c.append("%s* %s::sInstance = nullptr;" % (M, M))
    c.append("")
    c.append("%s::%s() : ModuleDefinition(\"%s\") {" % (M, M, module.name))
    for cls in module.classes:
        X = sc.camel(cls["name"])
        c.append("    m%sClass = new %sClass();" % (X, X))
        c.append("    addClass(m%sClass.get());" % X)
    for e in module.enums:
        E = sc.camel(e["name"])
        c.append("    m%sDefinition = new %sDefinition();" % (E, E))
        c.append("    addEnum(m%sDefinition.get());" % E)
    c.append("    // Set last: nothing reads it during construction, and a construction that fails leaves none behind.")
    c.append("    sInstance = this;")
    c.append("}")
    c.append("")
    c.append("%s::~%s() {" % (M, M))
    c.append("    sInstance = nullptr;")
    for e in reversed(module.enums):
        c.append("    m%sDefinition.reset();" % sc.camel(e["name"]))
    for cls in reversed(module.classes):
        c.append("    m%sClass.reset();" % sc.camel(cls["name"]))
    c.append("}")
    c.append("")
    c.append("void %s::linkClasses() {" % M)
    for d in module.data["depends"]:
        if d == sc.CORE_MODULE:
            c.append("    addDependency(getModel()->getCoreModule());")
        else:
            dm = names.schema.module(d)
            c.append("    addDependency(::%s::%s::getInstance());" % (dm.data["namespace"], dm.data["module_class"]))
    c.append("    ModuleDefinition::linkClasses();")
    c.append("}")
    c.append("")
    c.append("void %s(::solvane::core::Model& model) {" % ensure)
    c.append("    if (%s::hasInstance())" % M)
    c.append("        return;")
    for d in deps:
        dm = names.schema.module(d)
        c.append("    ::%s::%s(model);" % (dm.data["namespace"], dm.data["ensure_function"]))
    c.append("    base::core::SmartPtr<%s> module(new %s());" % (M, M))
    c.append("    model.addModule(module.get());")
    c.append("    module->linkClasses();")
    c.append("}")
    return "\n".join(h + close_ns(ns)) + "\n", "\n".join(c + close_ns(ns)) + "\n"


def class_header(names, module, cls, prefix):
    emitter = ec.ClassEmitter(names, cls)
    ns = module.data["namespace"]
    lines = [ec.BANNER % module.name, "#pragma once", ""]
    includes = set(ec.CLASS_HEADERS) | {"%s/Enums.h" % prefix}
    for m in cls["members"]:
        for t in [m["type"]] + [p["type"] for p in (m["params"] or [])]:
            if t.startswith("enum:"):
                owner = names.schema.find_enum(module.name, t[5:])[0]
                includes.add("%s/Enums.h" % owner.data.get("_prefix", "schema/" + owner.name))
    if emitter.parent is not None:
        includes.add(names.header(*emitter.parent))
    for m in cls["members"]:
        if "redefines" in m["flags"]:
            includes.add(names.header(*emitter.redefined_base(m)[1:]))
    includes.discard(names.header(module, cls))
    lines += ['#include "%s"' % i for i in sorted(includes)]
    lines += ["", "#include <vector>", ""]
    # Forward declarations of the engine classes that relationships and parameters name.
    forwards = {}
    for m in cls["members"]:
        types = [m["type"]] if m["kind"] in sc.RELATIONSHIP_KINDS else [p["type"] for p in (m["params"] or [])]
        for t in types:
            found = names.schema.find_class(module.name, t)
            if found and found != (None, None):
                forwards.setdefault(found[0].data["namespace"], set()).add(sc.camel(found[1]["name"]))
    for fns, classes in sorted(forwards.items()):
        lines.append("namespace %s {" % fns)
        lines += ["class %s;" % x for x in sorted(classes)]
        lines.append("} // namespace %s" % fns)
    lines.append("")
    lines += open_ns(ns)
    lines += emitter.header()
    lines += close_ns(ns)
    return "\n".join(lines) + "\n"


def class_units(names, module, prefix, units):
    """The class sources, split into `units` translation units of about equal size."""
    texts = []
    ns = module.data["namespace"]
    for chunk in unit_chunks(module, unit_count(module, units)):
        lines = [ec.BANNER % module.name]
        includes = set(ec.SOURCE_HEADERS)
        for visible in names.schema.visible_modules(module.name):
            vm = names.schema.module(visible)
            includes.add("%s/%s.h" % (vm.data.get("_prefix", "schema/" + vm.name), vm.data["module_class"]))
        for cls in chunk:
            includes.add("%s/%sBase.h" % (prefix, sc.camel(cls["name"])))
            includes.add(names.header(module, cls))  # allocateInstance constructs the engine class
            for m in cls["members"]:
                types = [m["type"]] if m["kind"] in sc.RELATIONSHIP_KINDS else [p["type"] for p in (m["params"] or [])]
                for t in types:
                    found = names.schema.find_class(module.name, t)
                    if found and found != (None, None):
                        includes.add(names.header(*found))
                        includes.add("%s/%s.h" % (found[0].data.get("_prefix", "schema/" + found[0].name),
                                                  found[0].data["module_class"]))
        lines += ['#include "%s"' % x for x in sorted(includes)]
        lines += ["", "#include <cstdint>", "#include <limits>", "#include <utility>", ""]
        lines += open_ns(ns)
        lines += ec.UNIT_HELPERS
        for cls in chunk:
            lines += ec.ClassEmitter(names, cls).source()
            lines.append("")
        lines += close_ns(ns)
        texts.append("\n".join(lines) + "\n")
    return texts


def generate(schema, module_name, out_dir, prefix, units):
    module = schema.module(module_name)
    for m in schema.modules.values():
        m.data["_prefix"] = "schema/" + m.name
    module.data["_prefix"] = prefix
    names = ec.Names(schema, module)
    for cls in module.classes:
        write_if_changed(os.path.join(out_dir, sc.camel(cls["name"]) + "Base.h"),
                         class_header(names, module, cls, prefix))
    h, c = emit_module(names, module, prefix)
    write_if_changed(os.path.join(out_dir, module.data["module_class"] + ".h"), h)
    write_if_changed(os.path.join(out_dir, module.data["module_class"] + ".cpp"), c)
    h, c = emit_enums(names, module, prefix)
    write_if_changed(os.path.join(out_dir, "Enums.h"), h)
    write_if_changed(os.path.join(out_dir, "Enums.cpp"), c)
    for name, text in zip(unit_names(unit_count(module, units)), class_units(names, module, prefix, units)):
        write_if_changed(os.path.join(out_dir, name), text)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--schema-dir", required=True)
    parser.add_argument("--module")
    parser.add_argument("--out-dir")
    parser.add_argument("--prefix", help="include path of the output folder, rooted at the generated folder")
    parser.add_argument("--units", type=int, default=1)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--list-outputs", action="store_true", help="print the output file names, ';'-separated")
    args = parser.parse_args(argv)
    try:
        schema = sc.load(args.schema_dir)
    except sc.SchemaError as error:
        print("schemagen: invalid schema data:\n" + str(error), file=sys.stderr)
        return 1
    if args.check:
        return 0
    if args.list_outputs and args.module in schema.modules:
        print(";".join(output_names(schema.module(args.module), args.units)))
        return 0
    if not args.module or not args.out_dir:
        parser.error("--module and --out-dir are required unless --check is given")
    if args.module not in schema.modules:
        print("schemagen: no module %s" % args.module, file=sys.stderr)
        return 1
    generate(schema, args.module, args.out_dir, args.prefix or "schema/" + args.module, args.units)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
