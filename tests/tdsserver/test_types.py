"""SQL Server's conversions and encodings as the server imitates them."""

import datetime
import decimal
import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import collations  # noqa: E402
import errors  # noqa: E402
import sqltypes  # noqa: E402
from protocol import Reader  # noqa: E402
from sqltypes import convert, make  # noqa: E402
from values import TICKS_PER_SECOND  # noqa: E402

D = decimal.Decimal
NV = make('nvarchar', [4000])
VC = make('varchar', [8000])


def at(text):
    return sqltypes.parse_moment(text)


class Conversions(unittest.TestCase):
    def refused(self, number, value, src, dst, target=None):
        with self.assertRaises(errors.SqlError) as cm:
            convert(value, src, dst, target)
        self.assertEqual(cm.exception.number, number, cm.exception.text)
        return cm.exception

    def test_datetime_rounds_to_three_hundredths(self):
        cases = [('.000', '.0000000'), ('.001', '.0000000'), ('.002', '.0033333'), ('.005', '.0066667'),
                 ('.009', '.0100000'), ('.991', '.9900000'), ('.994', '.9933333'), ('.995', '.9966667'),
                 ('.998', '.9966667')]
        for given, kept in cases:
            with self.subTest(given):
                value = convert(at('2020-01-01 10:00:00' + given), make('datetime2', [7]), make('datetime'))
                self.assertEqual(value.iso(7), '2020-01-01 10:00:00' + kept)
        self.assertEqual(convert(at('2020-12-31 23:59:59.999'), make('datetime2', [7]), make('datetime')).iso(3),
                         '2021-01-01 00:00:00.000')

    def test_datetime_range_and_smalldatetime_minutes(self):
        self.refused(242, at('1752-12-31 00:00:00'), make('datetime2', [7]), make('datetime'))
        self.assertEqual(convert(at('2020-01-01 10:00:29.998'), make('datetime2', [7]), make('smalldatetime')).iso(0),
                         '2020-01-01 10:00:00')
        self.assertEqual(convert(at('2020-01-01 10:00:29.999'), make('datetime2', [7]), make('smalldatetime')).iso(0),
                         '2020-01-01 10:01:00')

    def test_text_to_dates(self):
        for text in ('2020-02-29', '20200229', '02/29/2020', 'Feb 29 2020', '2020-02-29T00:00:00'):
            with self.subTest(text):
                self.assertEqual(convert(text, VC, make('date')), datetime.date(2020, 2, 29))
        self.assertEqual(convert('', VC, make('datetime')).iso(0), '1900-01-01 00:00:00')
        self.assertEqual(convert('2020-01-02 3:04PM', VC, make('datetime')).iso(0), '2020-01-02 15:04:00')
        self.refused(241, '2020-02-30', VC, make('date'))
        self.refused(241, 'yesterday', VC, make('datetime'))

    def test_text_to_numbers(self):
        self.assertEqual(convert(' 42 ', VC, make('int')), 42)
        self.assertEqual(convert('', VC, make('int')), 0)
        e = self.refused(245, '4.2', VC, make('int'))
        self.assertEqual(e.text, "Conversion failed when converting the varchar value '4.2' to data type int.")
        self.assertEqual(e.terminates, 'batch')
        self.refused(245, 'abc', NV, make('bit'))
        self.assertEqual(convert('TRUE', VC, make('bit')), 1)
        e = self.refused(8114, '1,5', VC, make('decimal', [9, 2]))
        self.assertEqual(e.text, 'Error converting data type varchar to numeric.')
        self.refused(8114, '1e3', NV, make('decimal', [9, 2]))
        self.assertEqual(convert('$1,234.5', VC, make('money')), D('1234.5000'))
        self.refused(235, 'x', VC, make('money'))
        self.assertEqual(convert('1e3', VC, make('float')), 1000.0)
        self.refused(8114, 'x', VC, make('float'))

    def test_numbers_fit_or_overflow(self):
        self.assertEqual(convert(D('1.005'), make('decimal', [9, 3]), make('decimal', [5, 2])), D('1.01'))
        e = self.refused(8115, D('1000'), make('decimal', [9, 0]), make('decimal', [5, 2]))
        self.assertEqual(e.text, 'Arithmetic overflow error converting numeric to data type numeric.')
        self.assertTrue(e.note_3621)
        e = self.refused(8115, 256, make('bigint'), make('tinyint'))
        self.assertEqual(e.text, 'Arithmetic overflow error converting expression to data type tinyint.')
        e = self.refused(220, 256, make('int'), make('tinyint'))
        self.assertEqual(e.text, 'Arithmetic overflow error for data type tinyint, value = 256.')
        self.assertEqual(convert(D('2.9'), make('decimal', [9, 1]), make('int')), 2)
        self.refused(8115, D('922337203685477.5808'), make('decimal', [19, 4]), make('money'))
        self.assertEqual(convert(3.5, make('float'), make('real')), 3.5)

    def test_text_fits_its_column(self):
        target = sqltypes.Target('db', 't', 'c')
        e = self.refused(2628, 'abcdef', NV, make('varchar', [3]), target)
        self.assertEqual(e.text, "String or binary data would be truncated in table 'db.dbo.t', column 'c'. "
                                 "Truncated value: 'abc'.")
        self.assertTrue(e.note_3621)
        self.assertEqual(convert('ab   ', NV, make('varchar', [3])), 'ab ')
        self.assertEqual(convert('ab   ', NV, make('varchar', [2])), 'ab')
        # Length in the column's bytes: four letters of cp1252, but UTF-16 units for nvarchar.
        self.assertEqual(convert('😀😀', NV, make('nvarchar', [4])), '😀😀')
        self.refused(2628, '😀😀😀', NV, make('nvarchar', [4]), target)
        # A character the code page lacks becomes '?'.
        polish = make('varchar', [10], collations.lookup('Polish_CI_AS'))
        self.assertEqual(convert('łódź', NV, polish), 'łódź')
        self.assertEqual(convert('łódź €', NV, make('varchar', [10])), '?ód? €')
        self.refused(2628, b'12345', make('varbinary', [5]), make('varbinary', [4]), target)
        self.refused(257, 'ab', VC, make('varbinary', [4]))
        self.refused(206, datetime.date(2020, 1, 1), make('date'), make('int'))

    def test_guids(self):
        g = convert('{6F9619FF-8B86-D011-B42D-00C04FC964FF}', NV, make('uniqueidentifier'))
        self.assertEqual(str(g).upper(), '6F9619FF-8B86-D011-B42D-00C04FC964FF')
        self.refused(8169, 'not a guid', NV, make('uniqueidentifier'))


class Encodings(unittest.TestCase):
    def roundtrip(self, st, value):
        data = st.typeinfo(True)
        wire = sqltypes.read_typeinfo(Reader(data))
        encoded = st.encode(value, True)
        if st.name in ('text', 'ntext', 'image'):
            # ROW values carry a text pointer; parameters do not.
            self.assertEqual(encoded[:1], b'\x10')
            return
        return sqltypes.read_value(Reader(encoded), wire)

    def test_values_read_back_as_written(self):
        cases = [
            (make('int'), -5), (make('bigint'), 2 ** 63 - 1), (make('tinyint'), 255), (make('bit'), 1),
            (make('decimal', [38, 10]), D('-1234567890123456789012345678.1234567891')),
            (make('money'), D('-922337203685477.5808')), (make('smallmoney'), D('214748.3647')),
            (make('float'), 1.5e300), (make('date'), datetime.date(1, 1, 1)),
            (make('datetime2', [7]), at('9999-12-31 23:59:59.9999999')),
            (make('time', [3]), sqltypes.Clock(12 * 3600 * TICKS_PER_SECOND + 1230000)),
            (make('datetime'), at('1899-12-30 00:00:00.0033333')),
            (make('nvarchar', [10]), 'Ação 😀'), (make('nvarchar', [-1]), 'x' * 20000),
            (make('varchar', [10], collations.lookup('Polish_CI_AS')), 'łódź'),
            (make('varbinary', [-1]), bytes(range(256)) * 100),
            (make('uniqueidentifier'), convert('6F9619FF-8B86-D011-B42D-00C04FC964FF', NV, make('uniqueidentifier'))),
        ]
        for st, value in cases:
            with self.subTest(st.decl()):
                self.assertEqual(self.roundtrip(st, value), value)

    def test_null_forms(self):
        self.assertEqual(make('int').encode(None, True), b'\x00')
        self.assertEqual(make('nvarchar', [10]).encode(None, True), b'\xff\xff')
        self.assertEqual(make('nvarchar', [-1]).encode(None, True), b'\xff' * 8)
        self.assertEqual(make('text').encode(None, True), b'\x00')
        self.assertEqual(make('sql_variant').encode(None, True), b'\x00\x00\x00\x00')

    def test_fixed_kinds_for_not_null_columns(self):
        self.assertEqual(make('int').typeinfo(False), b'\x38')
        self.assertEqual(make('int').typeinfo(True), b'\x26\x04')
        self.assertEqual(make('datetime').typeinfo(False), b'\x3d')
        self.assertEqual(make('int').encode(7, False), b'\x07\x00\x00\x00')

    def test_plp_chunks_and_text_pointer(self):
        data = make('varbinary', [-1]).encode(b'a' * 20000)
        self.assertEqual(data[:8], (20000).to_bytes(8, 'little'))
        self.assertEqual(data[8:12], (8000).to_bytes(4, 'little'))
        self.assertEqual(data[-4:], b'\x00\x00\x00\x00')
        text = make('text').encode('abc')
        self.assertEqual(text[0], 16)
        self.assertEqual(text[17 + 8:17 + 12], (3).to_bytes(4, 'little'))
        self.assertEqual(text[-3:], b'abc')
        # TEXTSIZE cuts long values, whole characters for national text.
        self.assertEqual(make('ntext').encode('abcd', textsize=5)[-4:], 'ab'.encode('utf-16-le'))

    def test_wire_encoders_match_the_general_path(self):
        cases = [(make('int'), 5, '5'), (make('decimal', [12, 2]), D('-0.05'), '-0.05'),
                 (make('decimal', [12, 2]), D('123.40'), '123.4'), (make('nchar', [4]), 'ab  ', 'ab'),
                 (make('varchar', [10]), 'Ação', 'Ação'),
                 (make('datetime'), at('2020-01-01 13:14:15.6770000'), '2020-01-01 13:14:15.6770000')]
        for st, value, stored in cases:
            for nullable in (True, False):
                with self.subTest((st.decl(), nullable)):
                    self.assertEqual(st.wire_encoder(nullable)(stored), st.encode(value, nullable))
                    self.assertEqual(st.wire_encoder(nullable)(None), st.encode(None, nullable))


class Collations(unittest.TestCase):
    def test_bytes_and_code_pages(self):
        cases = [('SQL_Latin1_General_CP1_CI_AS', '0904d00034', 'cp1252'),
                 ('Latin1_General_CI_AS', '0904d00000', 'cp1252'),
                 ('Polish_CI_AS', '1504d00000', 'cp1250'),
                 ('Cyrillic_General_CS_AS', '1904c00000', 'cp1251'),
                 ('Latin1_General_100_CI_AS_SC_UTF8', '0904d02400', 'utf-8'),
                 ('Latin1_General_BIN2', '0904000200', 'cp1252')]
        for name, data, encoding in cases:
            with self.subTest(name):
                c = collations.lookup(name)
                self.assertEqual(c.tds().hex(), data)
                self.assertEqual(c.encoding, encoding)
                self.assertEqual(collations.from_tds(c.tds()).encoding, encoding)
        self.assertIsNone(collations.lookup('Klingon_CI_AS'))
        self.assertIsNone(collations.lookup('Latin1_General_CI_AS_UTF8'))


if __name__ == '__main__':
    unittest.main()
