#pragma once
// The two ways a table's copy ends that the run itself must act on, unlike
// the failures its guard swallows.

#include <stdexcept>
#include <string>

namespace tabrino::conv {

// The run was asked to stop (a signal): the walk stopped at a record
// boundary after sending what it had posted.
class Interrupcao : public std::runtime_error {
public:
    Interrupcao() : std::runtime_error("interrompida") {}
};

// The connection to one side was lost during the table: its one failure
// line is written; the run opens that side again before the next table.
class ConexaoPerdida : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tabrino::conv
