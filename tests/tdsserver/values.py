"""Date and time values at SQL Server's resolution (100 ns), and the
calendar arithmetic the wire formats need."""

import datetime

TICKS_PER_SECOND = 10_000_000
TICKS_PER_DAY = 86_400 * TICKS_PER_SECOND
DAY_1900 = datetime.date(1900, 1, 1).toordinal()
DAY_0001 = datetime.date(1, 1, 1).toordinal()


class Moment:
    """A date and a time of day: proleptic day number (date.toordinal())
    and 100-ns ticks since midnight. `offset` (minutes) for
    datetimeoffset values, else None."""

    __slots__ = ('day', 'ticks', 'offset')

    def __init__(self, day, ticks, offset=None):
        day += ticks // TICKS_PER_DAY
        ticks %= TICKS_PER_DAY
        self.day = day
        self.ticks = ticks
        self.offset = offset

    def __eq__(self, other):
        return isinstance(other, Moment) and (self.day, self.ticks, self.offset) == (other.day, other.ticks,
                                                                                      other.offset)

    def __hash__(self):
        return hash((self.day, self.ticks))

    def __lt__(self, other):
        return (self.day, self.ticks) < (other.day, other.ticks)

    @property
    def date(self):
        return datetime.date.fromordinal(self.day)

    def iso(self, digits=7):
        return '%s %s' % (self.date.isoformat(), clock_text(self.ticks, digits))

    def __repr__(self):
        return 'Moment(%s)' % self.iso()


class Clock:
    """A time of day in 100-ns ticks."""

    __slots__ = ('ticks',)

    def __init__(self, ticks):
        self.ticks = ticks % TICKS_PER_DAY

    def __eq__(self, other):
        return isinstance(other, Clock) and self.ticks == other.ticks

    def __hash__(self):
        return hash(self.ticks)

    def __lt__(self, other):
        return self.ticks < other.ticks

    def __repr__(self):
        return 'Clock(%s)' % clock_text(self.ticks, 7)


def clock_text(ticks, digits=7):
    seconds, fraction = divmod(ticks, TICKS_PER_SECOND)
    hours, rest = divmod(seconds, 3600)
    minutes, seconds = divmod(rest, 60)
    text = '%02d:%02d:%02d' % (hours, minutes, seconds)
    if digits > 0:
        text += '.' + ('%07d' % fraction)[:digits]
    return text


def round_ticks(ticks, scale):
    """Ticks rounded to 10^-scale seconds (half up), as SQL Server does."""
    unit = 10 ** (7 - scale)
    return (ticks + unit // 2) // unit * unit


def to_datetime_units(moment):
    """(days since 1900-01-01, 1/300-second units) of a datetime value,
    rounded as SQL Server rounds to its 3.33 ms steps."""
    units = (moment.ticks * 300 + TICKS_PER_SECOND // 2) // TICKS_PER_SECOND
    day = moment.day - DAY_1900
    if units >= 300 * 86_400:
        units -= 300 * 86_400
        day += 1
    return day, units


def from_datetime_units(day, units):
    ticks = (units * TICKS_PER_SECOND + 150) // 300
    return Moment(day + DAY_1900, ticks)


def round_datetime(moment):
    day, units = to_datetime_units(moment)
    return from_datetime_units(day, units)


def round_smalldatetime(moment):
    # Seconds of 29.998 and below round down; 29.999 and above, up.
    minute = 60 * TICKS_PER_SECOND
    ticks = moment.ticks
    minutes, rest = divmod(ticks, minute)
    if rest >= 29_999 * TICKS_PER_SECOND // 1000:
        minutes += 1
    return Moment(moment.day, minutes * minute)


def now_moment(utc=False):
    now = datetime.datetime.utcnow() if utc else datetime.datetime.now()
    ticks = (now.hour * 3600 + now.minute * 60 + now.second) * TICKS_PER_SECOND + now.microsecond * 10
    return Moment(now.date().toordinal(), ticks)
