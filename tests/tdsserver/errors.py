"""SQL Server's error records: number, state, class (severity) and text.

`terminates` says what SQL Server does after the error: 'statement' ends
the statement (with the informational 3621 where SQL Server sends it) and
the batch goes on; 'batch' ends the whole batch (conversion errors)."""


class SqlError(Exception):
    def __init__(self, number, state, klass, text, terminates='statement', note_3621=False):
        super().__init__(text)
        self.number = number
        self.state = state
        self.klass = klass
        self.text = text
        self.terminates = terminates
        self.note_3621 = note_3621


def quote_value(text, limit=4000):
    return text[:limit]


def invalid_object(name):
    return SqlError(208, 1, 16, "Invalid object name '%s'." % name)


def invalid_column(name):
    return SqlError(207, 1, 16, "Invalid column name '%s'." % name)


def syntax_near(token):
    if token is None:
        return SqlError(102, 1, 15, "Incorrect syntax near the end of the statement.", terminates='batch')
    return SqlError(102, 1, 15, "Incorrect syntax near '%s'." % token, terminates='batch')


def not_supported(what):
    # Not SQL Server's: this server does not know the construct.
    return SqlError(50000, 1, 16, 'tdsserver does not support %s.' % what, terminates='batch')


def primary_key(constraint, table, key):
    return SqlError(2627, 1, 14, "Violation of PRIMARY KEY constraint '%s'. Cannot insert duplicate key in object "
                    "'dbo.%s'. The duplicate key value is (%s)." % (constraint, table, key), note_3621=True)


def unique_key(constraint, table, key):
    return SqlError(2627, 1, 14, "Violation of UNIQUE KEY constraint '%s'. Cannot insert duplicate key in object "
                    "'dbo.%s'. The duplicate key value is (%s)." % (constraint, table, key), note_3621=True)


def unique_index(index, table, key):
    return SqlError(2601, 1, 14, "Cannot insert duplicate key row in object 'dbo.%s' with unique index '%s'. "
                    "The duplicate key value is (%s)." % (table, index, key), note_3621=True)


def null_into(column, database, table, verb='INSERT'):
    return SqlError(515, 2, 16, "Cannot insert the value NULL into column '%s', table '%s.dbo.%s'; column does "
                    "not allow nulls. %s fails." % (column, database, table, verb), note_3621=True)


def foreign_key(verb, constraint, database, table, column):
    return SqlError(547, 0, 16, 'The %s statement conflicted with the FOREIGN KEY constraint "%s". The conflict '
                    'occurred in database "%s", table "dbo.%s", column \'%s\'.' %
                    (verb, constraint, database, table, column), note_3621=True)


def reference(verb, constraint, database, table, column):
    return SqlError(547, 0, 16, 'The %s statement conflicted with the REFERENCE constraint "%s". The conflict '
                    'occurred in database "%s", table "dbo.%s", column \'%s\'.' %
                    (verb, constraint, database, table, column), note_3621=True)


def check_constraint(verb, constraint, database, table, column):
    text = ('The %s statement conflicted with the CHECK constraint "%s". The conflict occurred in database "%s", '
            'table "dbo.%s"' % (verb, constraint, database, table))
    if column:
        text += ", column '%s'" % column
    return SqlError(547, 0, 16, text + '.', note_3621=True)


def truncated(database, table, column, value):
    return SqlError(2628, 1, 16, "String or binary data would be truncated in table '%s.dbo.%s', column '%s'. "
                    "Truncated value: '%s'." % (database, table, column, value), note_3621=True)


def conversion_failed(source, value, target):
    return SqlError(245, 1, 16, "Conversion failed when converting the %s value '%s' to data type %s." %
                    (source, value, target), terminates='batch')


def conversion_overflowed(source, value, target):
    return SqlError(248, 1, 16, "The conversion of the %s value '%s' overflowed an %s column." %
                    (source, value, target), terminates='batch')


def error_converting(source, target):
    return SqlError(8114, 5, 16, 'Error converting data type %s to %s.' % (source, target), terminates='batch')


def arithmetic_overflow(source, target):
    return SqlError(8115, 2 if source == 'expression' else 8, 16,
                    'Arithmetic overflow error converting %s to data type %s.' % (source, target), note_3621=True)


def arithmetic_overflow_value(target, value):
    return SqlError(220, 2, 16, 'Arithmetic overflow error for data type %s, value = %s.' % (target, value),
                    note_3621=True)


def date_from_string():
    return SqlError(241, 1, 16, 'Conversion failed when converting date and/or time from character string.',
                    terminates='batch')


def date_out_of_range(source, target):
    return SqlError(242, 3, 16, 'The conversion of a %s data type to a %s data type resulted in an out-of-range '
                    'value.' % (source, target), note_3621=True)


def money_syntax(source):
    kind = 'char' if source in ('char', 'varchar', 'text') else source
    return SqlError(235, 0, 16, 'Cannot convert a %s value to money. The %s value has incorrect syntax.' %
                    (kind, kind), terminates='batch')


def guid_from_string():
    return SqlError(8169, 2, 16, 'Conversion failed when converting from a character string to uniqueidentifier.',
                    terminates='batch')


def operand_clash(source, target):
    return SqlError(206, 2, 16, 'Operand type clash: %s is incompatible with %s' % (source, target),
                    terminates='batch')


def implicit_conversion(source, target):
    return SqlError(257, 3, 16, 'Implicit conversion from data type %s to %s is not allowed. Use the CONVERT '
                    'function to run this query.' % (source, target), terminates='batch')


STATEMENT_TERMINATED = (3621, 0, 0, 'The statement has been terminated.')
