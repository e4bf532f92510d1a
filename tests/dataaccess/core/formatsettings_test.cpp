// Locale formats: the C library's locale items become the data layer's
// patterns and separators; the process's own locale is read from the
// environment.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "dataaccess/formatsettings.h"

using tabrino::da::FormatSettings;

namespace {

// The five settings a locale yields, in the order the tables below fill them by position.
struct Expected {
    char decimal;
    std::string shortDate;
    char dateSep;
    std::string longTime;
    char timeSep;
};

// Uses EXPECT throughout, so one run reports every setting that differs, under the same label.
void expectSettings(const Expected& want, const FormatSettings& got, const std::string& label) {
    EXPECT_EQ(want.decimal, got.decimalSeparator) << label;
    EXPECT_EQ(want.shortDate, got.shortDateFormat) << label;
    EXPECT_EQ(want.dateSep, got.dateSeparator) << label;
    EXPECT_EQ(want.longTime, got.longTimeFormat) << label;
    EXPECT_EQ(want.timeSep, got.timeSeparator) << label;
}

// The C locale's result, which the tests also expect as the fallback for empty patterns and for a
// locale that is not installed.
const Expected kC{'.', "MM/dd/yyyy", '/', "hh:nn:ss", ':'};

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // The name is kept as a bare pointer and must outlive the object; the callers pass literals.
    // The old value is copied into a string because setenv may invalidate what getenv returned.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value, 1);
    }
    // Restores the old value, or removes the variable if there was none. A variable that was set
    // but empty comes back empty, not unset.
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

// In the results '/' and ':' stand for the separators and the real character is held apart:
// "%d.%m.%Y" gives "dd/MM/yyyy" with '.'. Minutes are nn because MM is the month.
TEST(FormatSettings, TranslatesLocaleItems) {
    struct Case {
        const char *radix, *dateFmt, *timeFmt;
        Expected want;
    };
    // An empty or multibyte radix falls back to '.', since the setting holds a single char.
    // Twelve-hour clocks become 24-hour patterns without a marker, and the E and O modifiers are
    // ignored.
    const std::vector<Case> cases = {
        {".", "%m/%d/%y", "%H:%M:%S", kC},                                            // C: the century is kept
        {",", "%d/%m/%Y", "%H:%M:%S", {',', "dd/MM/yyyy", '/', "hh:nn:ss", ':'}},     // pt_BR
        {",", "%d.%m.%Y", "%T", {',', "dd/MM/yyyy", '.', "hh:nn:ss", ':'}},           // de_DE
        {".", "%Y-%m-%d", "%I:%M:%S %p", {'.', "yyyy/MM/dd", '-', "hh:nn:ss", ':'}},  // 12-hour clock
        {".", "%D", "%r", kC},
        {".", "%F", "%R", {'.', "yyyy/MM/dd", '-', "hh:nn", ':'}},
        {",", "%e/%m/%Y", "%H.%M.%S", {',', "d/MM/yyyy", '/', "hh:nn:ss", '.'}},
        {"", "%d/%m/%Y", "%H:%M:%S", {'.', "dd/MM/yyyy", '/', "hh:nn:ss", ':'}},
        {"\xD9\xAB", "%d/%m/%Y", "%H:%M:%S", {'.', "dd/MM/yyyy", '/', "hh:nn:ss", ':'}},  // multibyte radix
        {".", "%Ey/%Om/%d", "%OH:%OM", {'.', "yyyy/MM/dd", '/', "hh:nn", ':'}},
        {".", "", "", kC},
    };
    for (const auto& c : cases)
        expectSettings(c.want, FormatSettings::fromLanginfo(c.radix, c.dateFmt, c.timeFmt),
                       std::string(c.dateFmt) + " " + c.timeFmt);
}

// A bare d would be taken for the day, and h or m for parts of the time, so letters of the
// locale's own text go between double quotes.
TEST(FormatSettings, LettersInLocalePatternsAreQuoted) {
    auto fs = FormatSettings::fromLanginfo(".", "%Y.%m.%d d", "%Hh%Mm");
    EXPECT_EQ("yyyy/MM/dd \"d\"", fs.shortDateFormat);
    EXPECT_EQ('.', fs.dateSeparator);
    EXPECT_EQ("hh\"h\"nn\"m\"", fs.longTimeFormat);
}

// An unknown name gives an empty optional from fromLocaleName, but fromEnvironment must still
// return usable settings and turns to C.
TEST(FormatSettings, ReadsNamedAndEnvironmentLocales) {
    auto c = FormatSettings::fromLocaleName("C");
    ASSERT_TRUE(c.has_value());
    expectSettings(kC, *c, "C");
    auto cutf8 = FormatSettings::fromLocaleName("C.UTF-8");
    ASSERT_TRUE(cutf8.has_value());
    EXPECT_EQ('.', cutf8->decimalSeparator);
    EXPECT_FALSE(FormatSettings::fromLocaleName("xx_XX.no-such-locale").has_value());

    {
        // LC_ALL overrides the other locale variables, so the result does not depend on the
        // machine's settings. The inner scope restores it before the next block.
        ScopedEnv all("LC_ALL", "C");
        expectSettings(kC, FormatSettings::fromEnvironment(), "LC_ALL=C");
    }
    {
        // A locale that is not installed falls back to C instead of failing.
        ScopedEnv all("LC_ALL", "xx_XX.no-such-locale");
        expectSettings(kC, FormatSettings::fromEnvironment(), "missing locale");
    }
    // Equal addresses show that process() hands out one shared object, not new settings at each
    // call.
    EXPECT_EQ(&FormatSettings::process(), &FormatSettings::process());
}
