#!/usr/bin/env python3
"""Writes the documents of a generated model from its model table.

The one table (a JSON file beside this script) is the only place that holds the
model's GUID, experiment defaults, variables and equations. From it this script
writes, into an output directory:

  <id>_documents.h / <id>_documents.cpp   the GUID and the two embedded documents
  <id>_config.h                           the model configuration: counts, value-reference
                                          table, state and derivative references, start values
  <id>_init.xml                           the setup document (read at start-up)
  <id>_info.xml                           the info document (equation names)
  modelDescription.xml                    the standard FMI 1.0 model description

Usage: generate_documents.py TABLE OUTPUT_DIR

The output depends on the table only (no dates, no paths), so a rebuild gives
the same bytes. The whole table is checked first: a malformed one stops the
script with status 1 and one line on stderr naming the faulty field by its path
(such as variables[3].kind); nothing is written then.
"""

import datetime
import json
import math
import os
import re
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

PROGRAM = os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else "generate_documents.py"

# The 14 class types of the setup document, in the reader's order.
CLASS_TYPES = ["rSta", "rDer", "rAlg", "rPar", "rAli",
               "iAlg", "iPar", "iAli",
               "bAlg", "bPar", "bAli",
               "sAlg", "sPar", "sAli"]

# Kind of a table variable -> its (real) class type. Only real variables are
# supported: the model has no others, and the FMI writer emits Real children only.
KIND_CLASS = {
    "state": "rSta",
    "derivative": "rDer",
    "algebraic": "rAlg",
    "parameter": "rPar",
    "alias": "rAli",
}

VARIABILITIES = ("continuous", "parameter")

# Root counts of the setup document, in document order, with their comments.
# The first group is derived from the variables, the second taken from the
# table's "otherCounts" (numberOfFunctions from its "functions" list).
CLASS_COUNTS = [
    ("numberOfContinuousStates", "rSta", "NX: number of continuous states"),
    ("numberOfRealAlgebraicVariables", "rAlg", "NY: number of real algebraic variables"),
    ("numberOfRealAlgebraicAliasVariables", "rAli", "NA: number of real alias variables"),
    ("numberOfRealParameters", "rPar", "NP: number of real parameters"),
    ("numberOfIntegerAlgebraicVariables", "iAlg", "NYINT: number of integer algebraic variables"),
    ("numberOfIntegerAliasVariables", "iAli", "NAINT: number of integer alias variables"),
    ("numberOfIntegerParameters", "iPar", "NPINT: number of integer parameters"),
    ("numberOfStringAlgebraicVariables", "sAlg", "NYSTR: number of string algebraic variables"),
    ("numberOfStringAliasVariables", "sAli", "NASTR: number of string alias variables"),
    ("numberOfStringParameters", "sPar", "NPSTR: number of string parameters"),
    ("numberOfBooleanAlgebraicVariables", "bAlg", "NYBOOL: number of boolean algebraic variables"),
    ("numberOfBooleanAliasVariables", "bAli", "NABOOL: number of boolean alias variables"),
    ("numberOfBooleanParameters", "bPar", "NPBOOL: number of boolean parameters"),
]
OTHER_COUNTS = [
    ("numberOfEventIndicators", "NG: number of zero crossings"),
    ("numberOfTimeEvents", "NG_SAM: number of zero crossings that are samples"),
    ("numberOfInputVariables", "NI: number of top-level inputs"),
    ("numberOfOutputVariables", "NO: number of top-level outputs"),
    ("numberOfResidualsForInitialization", "NR: number of residuals of the initialization"),
    ("numberOfExternalObjects", "NEXT: number of external objects"),
]
FUNCTION_COUNT = ("numberOfFunctions", "NFUNC: number of functions of the simulation code")

# Counts of the generated code's structure (systems, relations, Jacobians ...),
# in the table's "codeCounts": setupDataStruc sets them, no document carries them.
CODE_COUNTS = [
    "nDiscreteReal", "nRelations", "nMathEvents", "nDelayExpressions",
    "nInitEquations", "nInitAlgorithms",
    "nNonLinearSystems", "nLinearSystems", "nMixedSystems", "nStateSets", "nJacobians",
    "nOptimizeConstraints", "nOptimizeFinalConstraints", "nProfileBlocks",
]

EXPERIMENT_NUMBERS = ("startTime", "stopTime", "stepSize", "tolerance")
EXPERIMENT_TEXTS = ("solver", "outputFormat", "variableFilter")

# The keys of each kind of object in the table, in table order: a missing key
# is reported in this order.
TOP_KEYS = (
    "tableFormat", "modelName", "modelIdentifier", "guid", "description",
    "generationTool", "generationDateAndTime", "installationDirectory", "sourceFile",
    "defaultExperiment", "otherCounts", "codeCounts", "variables", "equations", "functions", "literals",
)
VARIABLE_KEYS = (
    "name", "valueReference", "id", "classType", "classIndex", "kind", "start", "fixed",
    "changeable", "description", "variability", "source",
)
VARIABLE_OPTIONAL_KEYS = ("alias", "aliasVariable")
ALIAS_KINDS = ("alias", "negatedAlias")
EQUATION_KEYS = ("index", "section", "defines", "rhs", "depends", "source")
SECTIONS = ("initial", "simulation")
LITERAL_KEYS = ("type", "value")
LITERAL_TYPES = ("String", "Real", "Integer", "Boolean")

# All patterns are used with fullmatch: "$" would also match before a final newline.
GUID_PATTERN = re.compile(
    r"\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\}")
IDENTIFIER_PATTERN = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
# xs:dateTime as FMI 1.0 hosts validate it; [0-9], as \d takes any script's digits.
DATE_TIME_PATTERN = re.compile(
    r"([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\.[0-9]+)?"
    r"(?:Z|[+-]([0-9]{2}):([0-9]{2}))?")
REAL_LITERAL_PATTERN = re.compile(r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")
INTEGER_LITERAL_PATTERN = re.compile(r"[+-]?[0-9]{1,10}")
# Characters XML 1.0 cannot carry at all (lone surrogates cannot even be encoded).
XML_FORBIDDEN = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ud800-\udfff\ufffe\uffff]")
# Names also go into C comments and one-line macros, so they hold no line break.
LINE_BREAKS = re.compile("[\x00-\x1f\x7f\x85\u2028\u2029]")
QUOTED_TEXT_MAX = 60


UMASK = os.umask(0o022)
os.umask(UMASK)


class TableError(Exception):
    pass


# ---------------------------------------------------------------------------
# Reading and checking the table
#
# The whole table is checked before any document is made from it; the first
# fault found is reported as "<field path>: <what is wrong>".


class JsonObject(dict):
    """A JSON object that remembers the first key it was given twice."""
    duplicate = None


def json_object(pairs):
    obj = JsonObject()
    for key, value in pairs:
        if key in obj and obj.duplicate is None:
            obj.duplicate = key
        obj[key] = value
    return obj


def fail(where, message):
    raise TableError("%s: %s" % (where, message))


def need(condition, where, message):
    if not condition:
        fail(where, message)


def quote(text):
    """A text of the table in messages: quoted, one line, ASCII, not too long."""
    if len(text) > QUOTED_TEXT_MAX:
        return json.dumps(text[:QUOTED_TEXT_MAX])[:-1] + '..."'
    return json.dumps(text)


def describe(value):
    if isinstance(value, str):
        return quote(value)
    if value is None or isinstance(value, bool):
        return json.dumps(value)
    if isinstance(value, (int, float)):
        text = repr(value)
        return text if len(text) <= QUOTED_TEXT_MAX else text[:QUOTED_TEXT_MAX] + "..."
    if isinstance(value, list):
        return "a list of %d item(s)" % len(value)
    return "an object"


def member(where, key):
    if IDENTIFIER_PATTERN.fullmatch(key):
        return "%s.%s" % (where, key) if where else key
    return "%s[%s]" % (where, quote(key))


def item(where, index):
    return "%s[%d]" % (where, index)


def check_object(obj, where, required, optional=()):
    if not isinstance(obj, dict):
        fail(where or "the table", "must be a JSON object, not %s" % describe(obj))
    duplicate = getattr(obj, "duplicate", None)
    if duplicate is not None:
        fail(member(where, duplicate), "key given twice")
    for key in obj:
        need(key in required or key in optional, member(where, key),
             "unknown key (known: %s)" % ", ".join(required + optional))
    for key in required:
        need(key in obj, member(where, key), "missing key")


def check_list(value, where, allow_empty=True):
    need(isinstance(value, list), where, "must be a list, not %s" % describe(value))
    need(allow_empty or value, where, "must not be an empty list")
    return value


def check_text(value, where, allow_empty=True, one_line=False):
    need(isinstance(value, str), where, "must be a text, not %s" % describe(value))
    need(allow_empty or value != "", where, "must not be empty")
    bad = XML_FORBIDDEN.search(value)
    if bad:
        fail(where, "holds the character U+%04X, which XML cannot carry" % ord(bad.group()))
    bad = LINE_BREAKS.search(value) if one_line else None
    if bad:
        fail(where, "holds the control character U+%04X; it must be one line" % ord(bad.group()))
    return value


def check_choice(value, where, choices):
    need(isinstance(value, str) and value in choices, where,
         "must be %s, not %s" % (" or ".join(quote(c) for c in choices), describe(value)))
    return value


def check_int(value, where, minimum=0, maximum=2**31 - 1):
    need(isinstance(value, int) and not isinstance(value, bool), where,
         "must be a whole number, not %s" % describe(value))
    need(minimum <= value <= maximum, where,
         "must lie in %d to %d, not %s" % (minimum, maximum, describe(value)))
    return value


def check_real(value, where):
    need(isinstance(value, (int, float)) and not isinstance(value, bool), where,
         "must be a number, not %s" % describe(value))
    try:
        number = float(value)
    except OverflowError:
        number = math.inf
    need(math.isfinite(number), where, "must be a finite number, not %s" % describe(value))
    return number


def check_bool(value, where):
    need(isinstance(value, bool), where, "must be true or false, not %s" % describe(value))
    return value


def check_source(value, where):
    need(isinstance(value, list) and len(value) == 4, where,
         "must be [startLine, startColumn, endLine, endColumn], not %s" % describe(value))
    for i, part in enumerate(value):
        check_int(part, item(where, i), minimum=1)
    need((value[0], value[1]) <= (value[2], value[3]), where, "ends before it starts")
    return value


def check_date_time(value, where):
    match = DATE_TIME_PATTERN.fullmatch(value)
    need(match, where, "must be an xs:dateTime such as 2024-01-31T12:00:00Z, not %s" % quote(value))
    year, month, day, hour, minute, second = (int(match.group(g)) for g in range(1, 7))
    try:
        datetime.datetime(year, month, day, hour, minute, second)
    except ValueError as e:
        fail(where, "%s is no real date and time (%s)" % (quote(value), e))
    if match.group(7) is not None:
        zone_hours, zone_minutes = int(match.group(7)), int(match.group(8))
        need(zone_minutes < 60 and (zone_hours, zone_minutes) <= (14, 0), where,
             "%s has a time zone offset outside -14:00 to +14:00" % quote(value))


def check_unique(first, value, index, where, what):
    """Records value as used by entry index; a second use is a fault."""
    if value in first:
        fail(where, "%s is also the %s of %s" % (describe(value), what, item("variables", first[value])))
    first[value] = index


def check_names(value, where, names, allow_empty):
    check_list(value, where, allow_empty=allow_empty)
    seen = {}
    for j, name in enumerate(value):
        at = item(where, j)
        check_text(name, at, allow_empty=False, one_line=True)
        need(name in names, at, "%s is not a variable of the table" % quote(name))
        need(name not in seen, at,
             "%s is listed twice (also at %s)" % (quote(name), item(where, seen.get(name, 0))))
        seen[name] = j


def check_variables(variables):
    check_list(variables, "variables", allow_empty=False)
    names, references, ids = {}, {}, {}
    for i, var in enumerate(variables):
        where = item("variables", i)
        check_object(var, where, VARIABLE_KEYS, VARIABLE_OPTIONAL_KEYS)

        def at(key):
            return where + "." + key

        name = check_text(var["name"], at("name"), allow_empty=False, one_line=True)
        check_unique(names, name, i, at("name"), "name")
        vr = check_int(var["valueReference"], at("valueReference"), maximum=2**32 - 1)
        check_unique(references, vr, i, at("valueReference"), "valueReference")
        check_unique(ids, check_int(var["id"], at("id")), i, at("id"), "id")
        class_type = check_choice(var["classType"], at("classType"), CLASS_TYPES)
        check_int(var["classIndex"], at("classIndex"))
        kind = check_choice(var["kind"], at("kind"), tuple(KIND_CLASS))
        need(KIND_CLASS[kind] == class_type, at("classType"),
             "must be %s for kind %s, not %s" % (quote(KIND_CLASS[kind]), quote(kind), quote(class_type)))
        start = var["start"]
        if start is not None:
            check_real(start, at("start"))
        fixed = check_bool(var["fixed"], at("fixed"))
        check_bool(var["changeable"], at("changeable"))
        check_text(var["description"], at("description"))
        variability = check_choice(var["variability"], at("variability"), VARIABILITIES)
        wanted = "parameter" if kind == "parameter" else "continuous"
        need(variability == wanted, at("variability"),
             "must be %s for kind %s, not %s" % (quote(wanted), quote(kind), quote(variability)))
        check_source(var["source"], at("source"))
        if kind == "alias":
            need("alias" in var, at("alias"), "missing key: an alias needs \"alias\" or \"negatedAlias\"")
            check_choice(var["alias"], at("alias"), ALIAS_KINDS)
            need("aliasVariable" in var, at("aliasVariable"), "missing key: an alias needs its target's name")
            check_text(var["aliasVariable"], at("aliasVariable"), allow_empty=False, one_line=True)
            need(start is None, at("start"), "must be null: an alias has its target's value")
        else:
            need(var.get("alias", "noAlias") == "noAlias", at("alias"),
                 "must be \"noAlias\" for kind %s, not %s" % (quote(kind), describe(var.get("alias"))))
            need("aliasVariable" not in var, at("aliasVariable"),
                 "only an alias has a target, not kind %s" % quote(kind))
        need(kind != "parameter" or start is not None, at("start"),
             "must be a number: a parameter needs a start value")
        need(start is not None or not fixed, at("fixed"), "must be false without a start value")

    for i, var in enumerate(variables):
        if var["kind"] != "alias":
            continue
        where = item("variables", i) + ".aliasVariable"
        target = names.get(var["aliasVariable"])
        need(target is not None, where, "%s is not a variable of the table" % quote(var["aliasVariable"]))
        need(variables[target]["kind"] != "alias", where,
             "%s is an alias itself (%s); the target must be a variable or parameter"
             % (quote(var["aliasVariable"]), item("variables", target)))

    class_sizes = {class_type: 0 for class_type in CLASS_TYPES}
    for var in variables:
        class_sizes[var["classType"]] += 1
    class_places = {}
    for i, var in enumerate(variables):
        where = item("variables", i) + ".classIndex"
        class_type, index = var["classType"], var["classIndex"]
        size = class_sizes[class_type]
        # In range and each once: the class's variables are numbered 0 to size - 1.
        need(index < size, where, "must lie in 0 to %d: class %s has %d variable(s) numbered from 0, not %d"
             % (size - 1, class_type, size, index))
        need((class_type, index) not in class_places, where, "%d is also the classIndex of %s in class %s"
             % (index, item("variables", class_places.get((class_type, index), 0)), class_type))
        class_places[(class_type, index)] = i
    need(class_sizes["rDer"] == class_sizes["rSta"], "variables",
         "%d state(s) but %d derivative(s): every state needs exactly one derivative"
         % (class_sizes["rSta"], class_sizes["rDer"]))
    # The unit indexes its value-reference table by the reference itself.
    for i, var in enumerate(variables):
        need(var["valueReference"] < len(variables), item("variables", i) + ".valueReference",
             "must lie in 0 to %d: the references number the %d variables from 0, not %d"
             % (len(variables) - 1, len(variables), var["valueReference"]))
    return names


def check_equations(equations, names):
    check_list(equations, "equations")
    seen_simulation = False
    for i, eq in enumerate(equations):
        where = item("equations", i)
        check_object(eq, where, EQUATION_KEYS)
        index = check_int(eq["index"], where + ".index", minimum=1)
        need(index == i + 1, where + ".index",
             "must be %d: equations are numbered 1, 2, 3 ... in order, not %d" % (i + 1, index))
        section = check_choice(eq["section"], where + ".section", SECTIONS)
        need(section == "simulation" or not seen_simulation, where + ".section",
             "must be \"simulation\": the initial equations come before the simulation equations")
        seen_simulation = seen_simulation or section == "simulation"
        check_names(eq["defines"], where + ".defines", names, allow_empty=False)
        check_names(eq["depends"], where + ".depends", names, allow_empty=True)
        check_text(eq["rhs"], where + ".rhs")
        check_source(eq["source"], where + ".source")


def check_literal_value(kind, value, where):
    if kind == "Real":
        need(REAL_LITERAL_PATTERN.fullmatch(value) and math.isfinite(float(value)), where,
             "must be the text of a finite Real, not %s" % quote(value))
    elif kind == "Integer":
        need(INTEGER_LITERAL_PATTERN.fullmatch(value) and -2**31 <= int(value) < 2**31, where,
             "must be the text of an Integer, not %s" % quote(value))
    elif kind == "Boolean":
        check_choice(value, where, ("true", "false"))


def check_table(table):
    check_object(table, "", TOP_KEYS)
    table_format = check_int(table["tableFormat"], "tableFormat")
    need(table_format == 1, "tableFormat", "must be 1 (the only format there is), not %d" % table_format)
    check_text(table["modelName"], "modelName", allow_empty=False, one_line=True)
    ident = check_text(table["modelIdentifier"], "modelIdentifier", allow_empty=False)
    need(IDENTIFIER_PATTERN.fullmatch(ident), "modelIdentifier",
         "must be a C identifier, not %s" % quote(ident))
    guid = check_text(table["guid"], "guid")
    need(GUID_PATTERN.fullmatch(guid), "guid",
         "must be a 38-character braced GUID such as {01234567-89ab-cdef-0123-456789abcdef}, "
         "not %s" % quote(guid))
    check_text(table["description"], "description")
    check_text(table["generationTool"], "generationTool")
    stamp = check_text(table["generationDateAndTime"], "generationDateAndTime")
    check_date_time(stamp, "generationDateAndTime")
    check_text(table["installationDirectory"], "installationDirectory")
    check_text(table["sourceFile"], "sourceFile", allow_empty=False, one_line=True)

    experiment = table["defaultExperiment"]
    check_object(experiment, "defaultExperiment", EXPERIMENT_NUMBERS + EXPERIMENT_TEXTS)
    numbers = {key: check_real(experiment[key], "defaultExperiment." + key) for key in EXPERIMENT_NUMBERS}
    for key in EXPERIMENT_TEXTS:
        check_text(experiment[key], "defaultExperiment." + key)
    # The setup reader refuses an experiment of no length, as it does these.
    need(numbers["stopTime"] > numbers["startTime"], "defaultExperiment.stopTime",
         "must lie after startTime (%r), not %r" % (numbers["startTime"], numbers["stopTime"]))
    need(numbers["stepSize"] > 0, "defaultExperiment.stepSize",
         "must be positive, not %r" % numbers["stepSize"])
    need(numbers["tolerance"] > 0, "defaultExperiment.tolerance",
         "must be positive, not %r" % numbers["tolerance"])

    for group, names in (("otherCounts", tuple(name for name, _ in OTHER_COUNTS)),
                         ("codeCounts", tuple(CODE_COUNTS))):
        check_object(table[group], group, names)
        for name in names:
            check_int(table[group][name], group + "." + name)

    names = check_variables(table["variables"])
    check_equations(table["equations"], names)

    functions = check_list(table["functions"], "functions")
    seen = {}
    for i, name in enumerate(functions):
        check_text(name, item("functions", i), allow_empty=False, one_line=True)
        need(name not in seen, item("functions", i),
             "%s is listed twice (also at %s)" % (quote(name), item("functions", seen.get(name, 0))))
        seen[name] = i

    literals = check_list(table["literals"], "literals")
    for i, lit in enumerate(literals):
        where = item("literals", i)
        check_object(lit, where, LITERAL_KEYS)
        kind = check_choice(lit["type"], where + ".type", LITERAL_TYPES)
        check_literal_value(kind, check_text(lit["value"], where + ".value"), where + ".value")


def load_table(path):
    try:
        with open(path, "r", encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise TableError("cannot read the table: %s" % (e.strerror or e))
    except UnicodeDecodeError as e:
        raise TableError("the table is not UTF-8 text (byte %d)" % e.start)
    try:
        table = json.loads(text, object_pairs_hook=json_object)
    except json.JSONDecodeError as e:
        raise TableError("not valid JSON: %s at line %d, column %d" % (e.msg, e.lineno, e.colno))
    except RecursionError:
        raise TableError("not valid JSON for this generator: nested too deeply")
    except ValueError:
        # The only other fault of the decoder: an integer of thousands of digits.
        raise TableError("not valid JSON for this generator: a number has too many digits")
    check_table(table)
    return table


# ---------------------------------------------------------------------------
# Writing the documents


def esc(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;").replace("\t", "&#9;").replace("\n", "&#10;")
            .replace("\r", "&#13;"))


def real_text(value):
    # repr gives the shortest text that reads back to the same double.
    return repr(float(value))


def flag(value):
    return "true" if value else "false"


def attribute_lines(pairs, indent):
    return "\n".join('%s%s="%s"' % (indent, key, esc(value)) for key, value in pairs)


def class_count(table, class_type):
    return sum(1 for var in table["variables"] if var["classType"] == class_type)


def setup_document(table):
    experiment = table["defaultExperiment"]
    root = [
        ("fmiVersion", "1.0"),
        ("modelName", table["modelName"]),
        ("modelIdentifier", table["modelIdentifier"]),
        ("CORVANTHOME", table["installationDirectory"]),
        ("guid", table["guid"]),
        ("description", table["description"]),
        ("generationTool", table["generationTool"]),
        ("generationDateAndTime", table["generationDateAndTime"]),
        ("variableNamingConvention", "structured"),
    ]
    for name, comment in OTHER_COUNTS:
        root.append((name, str(table["otherCounts"][name])))
        root.append(("cmt_" + name, comment))
    root.append((FUNCTION_COUNT[0], str(len(table["functions"]))))
    root.append(("cmt_" + FUNCTION_COUNT[0], FUNCTION_COUNT[1]))
    for name, class_type, comment in CLASS_COUNTS:
        root.append((name, str(class_count(table, class_type))))
        root.append(("cmt_" + name, comment))

    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           "<!-- Model interface of %s, read by the runtime at start-up. -->"
           % esc(table["modelName"]).replace("--", "- -"),
           "<fmiModelDescription",
           attribute_lines(root, "  ") + ">",
           "",
           "  <DefaultExperiment",
           attribute_lines([(k, real_text(experiment[k])) for k in EXPERIMENT_NUMBERS]
                           + [(k, experiment[k]) for k in EXPERIMENT_TEXTS], "    ") + "/>",
           "",
           "  <ModelVariables>"]
    for var in table["variables"]:
        line, col, end_line, end_col = var["source"]
        alias = var.get("alias", "noAlias")
        attrs = [
            ("name", var["name"]),
            ("valueReference", str(var["id"])),
            ("description", var["description"]),
            ("variability", var["variability"]),
            ("isDiscrete", flag(var["variability"] != "continuous")),
            ("causality", "internal"),
            ("isValueChangeable", flag(var["changeable"])),
            ("alias", alias),
        ]
        if alias != "noAlias":
            attrs.append(("aliasVariable", var["aliasVariable"]))
        attrs += [
            ("classIndex", str(var["classIndex"])),
            ("classType", var["classType"]),
            ("isProtected", "false"),
            ("fileName", table["sourceFile"]),
            ("startLine", str(line)),
            ("startColumn", str(col)),
            ("endLine", str(end_line)),
            ("endColumn", str(end_col)),
            ("fileWritable", "true"),
        ]
        real = [("useStart", flag(var["start"] is not None))]
        if var["start"] is not None:
            real.append(("start", real_text(var["start"])))
        real += [("fixed", flag(var["fixed"])), ("useNominal", "false")]
        out += ["  <ScalarVariable",
                attribute_lines(attrs, "    ") + ">",
                "    <Real " + " ".join('%s="%s"' % (k, esc(v)) for k, v in real) + "/>",
                "  </ScalarVariable>",
                ""]
    out += ["  </ModelVariables>", "</fmiModelDescription>", ""]
    return "\n".join(out)


def info_element(file_name, source, indent):
    line, col, end_line, end_col = source
    return ('%s<info file="%s" lineStart="%d" lineEnd="%d" colStart="%d" colEnd="%d" '
            'readonly="writable"/>' % (indent, esc(file_name), line, end_line, col, end_col))


def info_document(table):
    file_name = table["sourceFile"]
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<simcodedump model="%s">' % esc(table["modelName"]),
           "  <variables>"]
    for var in table["variables"]:
        # Each variable is listed twice: as itself and as its value before an event.
        for name, kind in ((var["name"], var["kind"]), ("$PRE." + var["name"], "pre")):
            attrs = [("name", name), ("comment", var["description"]), ("kind", kind),
                     ("type", "Real"), ("classType", var["classType"]),
                     ("classIndex", str(var["classIndex"])), ("id", str(var["id"]))]
            if var["kind"] == "alias":
                attrs.append(("aliasOf", ("-" if var["alias"] == "negatedAlias" else "")
                              + var["aliasVariable"]))
            out += ["    <variable " + " ".join('%s="%s"' % (k, esc(v)) for k, v in attrs) + ">",
                    info_element(file_name, var["source"], "      "),
                    "    </variable>"]
    out.append("  </variables>")
    for section, container in (("initial", "initial-equations"), ("simulation", "equations")):
        eqs = [eq for eq in table["equations"] if eq["section"] == section]
        if not eqs:
            out.append("  <%s/>" % container)
            continue
        out.append("  <%s>" % container)
        for eq in eqs:
            # index stays the first attribute: the reader takes it by position.
            out += ['    <equation index="%d">' % eq["index"], "      <assign>"]
            out += ['        <defines name="%s"/>' % esc(name) for name in eq["defines"]]
            out += ['        <depends name="%s"/>' % esc(name) for name in eq["depends"]]
            out += ["        <rhs>%s</rhs>" % esc(eq["rhs"]), "      </assign>",
                    "      <source>", info_element(file_name, eq["source"], "        "),
                    "      </source>", "    </equation>"]
        out.append("  </%s>" % container)
    if table["functions"]:
        out.append("  <functions>")
        out += ['    <function name="%s"/>' % esc(name) for name in table["functions"]]
        out.append("  </functions>")
    else:
        out.append("  <functions/>")
    if table["literals"]:
        out.append("  <literals>")
        for i, lit in enumerate(table["literals"]):
            out.append('    <literal index="%d" type="%s" value="%s"/>'
                       % (i, lit["type"], esc(lit["value"])))
        out.append("  </literals>")
    else:
        out.append("  <literals/>")
    out += ["</simcodedump>", ""]
    return "\n".join(out)


def model_description(table):
    experiment = table["defaultExperiment"]
    root = [("fmiVersion", "1.0"),
            ("modelName", table["modelName"]),
            ("modelIdentifier", table["modelIdentifier"]),
            ("guid", table["guid"])]
    if table["description"]:
        root.append(("description", table["description"]))
    if table["generationTool"]:
        root.append(("generationTool", table["generationTool"]))
    root += [("generationDateAndTime", table["generationDateAndTime"]),
             ("variableNamingConvention", "structured"),
             ("numberOfContinuousStates", str(class_count(table, "rSta"))),
             ("numberOfEventIndicators", str(table["otherCounts"]["numberOfEventIndicators"]))]
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           "<fmiModelDescription",
           attribute_lines(root, "  ") + ">",
           '  <DefaultExperiment startTime="%s" stopTime="%s" tolerance="%s"/>'
           % tuple(real_text(experiment[k]) for k in ("startTime", "stopTime", "tolerance")),
           "  <ModelVariables>"]
    # FMI hosts see every variable under its own value reference; the alias is
    # computed by the unit itself, so each one is "noAlias" here.
    for var in sorted(table["variables"], key=lambda v: v["valueReference"]):
        attrs = [("name", var["name"]), ("valueReference", str(var["valueReference"]))]
        if var["description"]:
            attrs.append(("description", var["description"]))
        attrs += [("variability", var["variability"]), ("causality", "internal"),
                  ("alias", "noAlias")]
        real = []
        if var["start"] is not None:
            real = [("start", real_text(var["start"])), ("fixed", flag(var["fixed"]))]
        out += ["    <ScalarVariable " + " ".join('%s="%s"' % (k, esc(v)) for k, v in attrs) + ">",
                "      <Real" + "".join(' %s="%s"' % (k, esc(v)) for k, v in real) + "/>",
                "    </ScalarVariable>"]
    out += ["  </ModelVariables>", "</fmiModelDescription>", ""]
    return "\n".join(out)


def c_string_lines(text, indent="    "):
    """The text as adjacent C string literals, one per line of the text."""
    pieces = []
    for line in text.splitlines(keepends=True):
        chars = []
        data = line.encode("utf-8")
        for i, byte in enumerate(data):
            ch = chr(byte)
            if ch == "\\":
                chars.append("\\\\")
            elif ch == '"':
                chars.append('\\"')
            elif ch == "?" and data[i + 1:i + 2] == b"?":
                chars.append("\\?")  # never a trigraph, whatever the language mode
            elif ch == "\n":
                chars.append("\\n")
            elif ch == "\t":
                chars.append("\\t")
            elif 0x20 <= byte < 0x7f:
                chars.append(ch)
            else:
                chars.append("\\%03o" % byte)  # octal escapes end after three digits
        pieces.append('%s"%s"' % (indent, "".join(chars)))
    return "\n".join(pieces) if pieces else indent + '""'


def header_file(table, table_name):
    ident = table["modelIdentifier"]
    guard = ident.upper() + "_DOCUMENTS_H"
    return """/* Generated by generate_documents.py from %(table)s. Do not edit. */
#ifndef %(guard)s
#define %(guard)s

#ifdef __cplusplus
extern "C" {
#endif

/* The model GUID: a 38-character braced GUID, NUL-terminated. */
extern const char %(id)s_GUID[];

/* The setup document (model interface, experiment defaults, variables), NUL-terminated. */
extern const char %(id)s_setupDocument[];

/* The info document (variables and equations of the simulation code), NUL-terminated. */
extern const char %(id)s_infoDocument[];

#ifdef __cplusplus
}
#endif

#endif
""" % {"table": table_name, "guard": guard, "id": ident}


# Where each class of real variable sits in realVars of a time point: states,
# then their derivatives, then the algebraic variables.
def real_var_offsets(table):
    n_states = class_count(table, "rSta")
    return {"rSta": 0, "rDer": n_states, "rAlg": 2 * n_states}


def model_counts(table):
    """MODEL_DATA's counts, in the order setupDataStruc sets them."""
    other = table["otherCounts"]
    code = table["codeCounts"]
    counts = [
        ("nStates", class_count(table, "rSta")),
        ("nVariablesReal", sum(class_count(table, ct) for ct in ("rSta", "rDer", "rAlg"))),
        ("nDiscreteReal", code["nDiscreteReal"]),
        ("nVariablesInteger", class_count(table, "iAlg")),
        ("nVariablesBoolean", class_count(table, "bAlg")),
        ("nVariablesString", class_count(table, "sAlg")),
        ("nParametersReal", class_count(table, "rPar")),
        ("nParametersInteger", class_count(table, "iPar")),
        ("nParametersBoolean", class_count(table, "bPar")),
        ("nParametersString", class_count(table, "sPar")),
        ("nInputVars", other["numberOfInputVariables"]),
        ("nOutputVars", other["numberOfOutputVariables"]),
        ("nAliasReal", class_count(table, "rAli")),
        ("nAliasInteger", class_count(table, "iAli")),
        ("nAliasBoolean", class_count(table, "bAli")),
        ("nAliasString", class_count(table, "sAli")),
        ("nZeroCrossings", other["numberOfEventIndicators"]),
        ("nSamples", other["numberOfTimeEvents"]),
        ("nRelations", code["nRelations"]),
        ("nMathEvents", code["nMathEvents"]),
        ("nInitEquations", code["nInitEquations"]),
        ("nInitAlgorithms", code["nInitAlgorithms"]),
        ("nInitResiduals", other["numberOfResidualsForInitialization"]),
        ("nExtObjs", other["numberOfExternalObjects"]),
        ("nMixedSystems", code["nMixedSystems"]),
        ("nLinearSystems", code["nLinearSystems"]),
        ("nNonLinearSystems", code["nNonLinearSystems"]),
        ("nStateSets", code["nStateSets"]),
        ("nJacobians", code["nJacobians"]),
        ("nOptimizeConstraints", code["nOptimizeConstraints"]),
        ("nOptimizeFinalConstraints", code["nOptimizeFinalConstraints"]),
        ("nDelayExpressions", code["nDelayExpressions"]),
    ]
    # The info document numbers its equations from 1; slot 0 is the reader's own.
    info_counts = [
        ("nFunctions", len(table["functions"])),
        ("nProfileBlocks", code["nProfileBlocks"]),
        ("nEquations", len(table["equations"]) + 1),
    ]
    return counts, info_counts


def x_list(name, rows, comment):
    if not rows:
        return "%s\n#define %s(X)\n" % (comment, name)
    lines = ["#define %s(X) \\" % name]
    for i, (row, note) in enumerate(rows):
        tail = " \\" if i + 1 < len(rows) else ""
        lines.append("  X(%s)%s%s" % (row, (" /* %s */" % note) if note else "", tail))
    return comment + "\n" + "\n".join(lines) + "\n"


def c_comment_text(text):
    return text.replace("*/", "* /")


def config_file(table, table_name):
    ident = table["modelIdentifier"]
    guard = ident.upper() + "_CONFIG_H"
    variables = table["variables"]
    by_name = {var["name"]: var for var in variables}
    offsets = real_var_offsets(table)
    counts, info_counts = model_counts(table)

    def place(var):
        """(array, index) of a variable or parameter that has storage."""
        if var["classType"] == "rPar":
            return "realParameter", var["classIndex"]
        return "realVars", offsets[var["classType"]] + var["classIndex"]

    references = []
    for var in sorted(variables, key=lambda v: v["valueReference"]):
        negated = 0
        target = var
        if var["kind"] == "alias":
            target = by_name[var["aliasVariable"]]
            negated = 1 if var["alias"] == "negatedAlias" else 0
        array, index = place(target)
        references.append(("%d, %s, %d, %d" % (var["valueReference"], array, index, negated),
                           c_comment_text(var["name"])))

    def starts(class_types, array):
        rows = []
        for var in variables:
            if var["classType"] not in class_types:
                continue
            index = place(var)[1]
            start = var["start"] if var["start"] is not None else 0.0
            rows.append((index, "%d, %s" % (index, real_text(start)), c_comment_text(var["name"])))
        return [(row, note) for _, row, note in sorted(rows)]

    def reference_list(class_type):
        chosen = sorted((v for v in variables if v["classType"] == class_type),
                        key=lambda v: v["classIndex"])
        return "{" + ", ".join(str(v["valueReference"]) for v in chosen) + "}"

    model_dir = table["sourceFile"].rsplit("/", 1)[0] if "/" in table["sourceFile"] else "."
    out = ["/* Generated by generate_documents.py from %s. Do not edit. */" % table_name,
           "#ifndef " + guard,
           "#define " + guard,
           "/* The configuration of the model %s: every number that its" % c_comment_text(table["modelName"]),
           " * setupDataStruc and the FMI wrapper need. One configuration per translation",
           " * unit: the names carry no model prefix. */",
           "",
           '#include "%s_documents.h"' % ident,
           "",
           "#define CRV_MODEL_IDENTIFIER " + ident,
           "#define CRV_MODEL_NAME " + c_string_lines(table["modelName"], ""),
           "#define CRV_MODEL_FILE_PREFIX " + c_string_lines(ident, ""),
           "#define CRV_MODEL_DIRECTORY " + c_string_lines(model_dir, ""),
           "#define CRV_MODEL_INFO_FILE_NAME " + c_string_lines(ident + "_info.xml", ""),
           "#define CRV_MODEL_GUID %s_GUID" % ident,
           "#define CRV_MODEL_SETUP_DOCUMENT %s_setupDocument" % ident,
           "#define CRV_MODEL_INFO_DOCUMENT %s_infoDocument" % ident,
           "#define CRV_MODEL_SETUP_DATA_STRUC %s_setupDataStruc" % ident,
           "",
           x_list("CRV_MODEL_COUNTS", [("%s, %d" % (n, v), "") for n, v in counts],
                  "/* The counts of MODEL_DATA: X(field, count). */"),
           x_list("CRV_MODEL_INFO_COUNTS", [("%s, %d" % (n, v), "") for n, v in info_counts],
                  "/* The counts of MODEL_DATA's modelDataXml: X(field, count). */"),
           "/* The model's identity, its two documents and every count, into the",
           " * MODEL_DATA at md: the part of setupDataStruc that is the same for every",
           " * model. */",
           "#define CRV_MODEL_SET_COUNT(field, count) crv_md_->field = count;",
           "#define CRV_MODEL_SET_INFO_COUNT(field, count) crv_md_->modelDataXml.field = count;",
           "#define CRV_MODEL_DESCRIBE(md) \\",
           "  do { \\",
           "    MODEL_DATA* crv_md_ = (md); \\",
           "    crv_md_->modelName = CRV_MODEL_NAME; \\",
           "    crv_md_->modelFilePrefix = CRV_MODEL_FILE_PREFIX; \\",
           "    crv_md_->modelDir = CRV_MODEL_DIRECTORY; \\",
           "    crv_md_->modelGUID = CRV_MODEL_GUID; \\",
           "    crv_md_->initXMLData = CRV_MODEL_SETUP_DOCUMENT; \\",
           "    crv_md_->modelDataXml.fileName = CRV_MODEL_INFO_FILE_NAME; \\",
           "    crv_md_->modelDataXml.infoXMLData = CRV_MODEL_INFO_DOCUMENT; \\",
           "    CRV_MODEL_COUNTS(CRV_MODEL_SET_COUNT) \\",
           "    CRV_MODEL_INFO_COUNTS(CRV_MODEL_SET_INFO_COUNT) \\",
           "  } while (0)",
           "",
           "/* The interface sizes of the unit. */",
           "#define CRV_MODEL_NUMBER_OF_STATES %d" % class_count(table, "rSta"),
           "#define CRV_MODEL_NUMBER_OF_EVENT_INDICATORS %d"
           % table["otherCounts"]["numberOfEventIndicators"],
           "#define CRV_MODEL_NUMBER_OF_REALS %d" % len(references),
           "#define CRV_MODEL_NUMBER_OF_INTEGERS 0",
           "#define CRV_MODEL_NUMBER_OF_BOOLEANS 0",
           "#define CRV_MODEL_NUMBER_OF_STRINGS 0",
           "#define CRV_MODEL_NUMBER_OF_EXTERNAL_FUNCTIONS 0",
           "",
           x_list("CRV_MODEL_REAL_REFERENCES", references,
                  "/* The real value references, in reference order: X(reference, array, index,\n"
                  " * negated). array is realVars (of the current time point) or realParameter\n"
                  " * (of simulationInfo); a negated row stores and yields the negated value. */"),
           "/* The value references of the states and of their derivatives, in state order. */",
           "#define CRV_MODEL_STATE_REFERENCES " + reference_list("rSta"),
           "#define CRV_MODEL_DERIVATIVE_REFERENCES " + reference_list("rDer"),
           "",
           x_list("CRV_MODEL_REAL_VARIABLE_STARTS", starts(("rSta", "rDer", "rAlg"), "realVars"),
                  "/* The start attributes of the real variables: X(index in realVars, start). */"),
           x_list("CRV_MODEL_REAL_PARAMETER_STARTS", starts(("rPar",), "realParameter"),
                  "/* The start attributes of the real parameters: X(index, start). */"),
           "#endif",
           ""]
    return "\n".join(out)


def source_file(table, table_name, setup, info):
    ident = table["modelIdentifier"]
    return """// Generated by generate_documents.py from %(table)s. Do not edit.
#include "%(id)s_documents.h"

extern "C" const char %(id)s_GUID[] = %(guid)s;

extern "C" const char %(id)s_setupDocument[] =
%(setup)s;

extern "C" const char %(id)s_infoDocument[] =
%(info)s;
""" % {"table": table_name, "id": ident, "guid": c_string_lines(table["guid"], ""),
       "setup": c_string_lines(setup), "info": c_string_lines(info)}


def self_check(name, text):
    # A document the readers cannot parse must never reach the build.
    try:
        ElementTree.fromstring(text.encode("utf-8"))
    except ElementTree.ParseError as e:
        raise TableError("internal error: %s is not well-formed XML: %s" % (name, e))


def write_file(directory, name, text):
    data = text.encode("utf-8")
    fd, temp = tempfile.mkstemp(prefix="." + name + ".", dir=directory)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        # mkstemp makes the file private; give it the usual permissions.
        os.chmod(temp, 0o666 & ~UMASK)
        os.replace(temp, os.path.join(directory, name))
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


def report(line):
    """Writes one error line, whatever characters its parts hold."""
    line = LINE_BREAKS.sub(lambda m: "\\x%02x" % ord(m.group()) if ord(m.group()) < 0x100
                           else "\\u%04x" % ord(m.group()), line)
    sys.stderr.write("%s: error: %s\n" % (PROGRAM, line))


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: %s TABLE OUTPUT_DIR\n" % PROGRAM)
        return 2
    table_path, out_dir = argv[1], argv[2]
    try:
        table = load_table(table_path)
        ident = table["modelIdentifier"]
        table_name = os.path.basename(table_path)
        setup = setup_document(table)
        info = info_document(table)
        description = model_description(table)
        documents = [
            (ident + "_init.xml", setup),
            (ident + "_info.xml", info),
            ("modelDescription.xml", description),
        ]
        for name, text in documents:
            self_check(name, text)
        files = documents + [
            (ident + "_documents.h", header_file(table, table_name)),
            (ident + "_documents.cpp", source_file(table, table_name, setup, info)),
            (ident + "_config.h", config_file(table, table_name)),
        ]
    except TableError as e:
        report("%s: %s" % (table_path, e))
        return 1
    except Exception as e:  # a fault the checks let through still gets one line, not a traceback
        report("%s: internal error: %s: %s" % (table_path, type(e).__name__, e))
        return 1
    try:
        os.makedirs(out_dir, exist_ok=True)
        for name, text in files:
            write_file(out_dir, name, text)
    except OSError as e:
        report("cannot write to %s: %s" % (out_dir, e.strerror or e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
