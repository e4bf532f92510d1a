#pragma once
// The user's locale as the run's values and times use it, for fronts that
// show figures in the same style.

namespace tabrino::conv {

// The locale's decimal separator.
char SeparadorDecimal();

}  // namespace tabrino::conv
