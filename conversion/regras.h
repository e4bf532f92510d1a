#pragma once
// The column pairing and the value rules of the table copy. No log, no
// window: what a pair of fields does with one record's value.

#include <vector>

#include "dataaccess/field.h"
#include "dataaccess/fieldtype.h"
#include "dataaccess/query.h"

namespace tabrino::conv {

// One matched pair of the record walk: the rule comes from source field i's
// own type; both values are reached by name, so both sides use the first
// field of that name.
struct Par {
    da::FieldType regra;
    da::Field* origem;
    da::Field* destino;
};

// The pairs, in the order the per-record walk meets them: every source field
// against every target field, names upper-cased (ASCII letters only),
// duplicates included.
std::vector<Par> emparelha(da::Query& origem, da::Query& destino);

// How transfere writes a value, by the source field's type: its text
// trimmed, its date (an empty date, 0 or before, left out), its floating
// value, "S"/"N" for a logical value, or the raw value for every other type.
enum class Escrita { Texto, Data, Real, Logico, Valor };
Escrita EscritaDe(da::FieldType regra);

// Writes the source's value into the target field by the rule of the source
// field's type. May raise what the fields raise.
void transfere(const Par& par);

}  // namespace tabrino::conv
