/*
 * Reads the decimal separator from the data access layer's `FormatSettings::process()` at each
 * call, keeping no copy here.
 */
#include "formato.h"

#include "dataaccess/formatsettings.h"

namespace tabrino::conv {

char SeparadorDecimal() { return da::FormatSettings::process().decimalSeparator; }

}  // namespace tabrino::conv
