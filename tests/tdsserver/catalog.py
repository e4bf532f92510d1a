"""Databases on disk: one SQLite file each, holding the user tables under
their own names and SQL Server's definitions of them in catalogue tables
(_tds_objects, _tds_columns, _tds_keycols, _tds_identity). The catalogue
views (sysobjects, sys.tables, sys.columns, INFORMATION_SCHEMA...) are
SQLite views over those, so plain SELECTs over them just run."""

import datetime
import decimal
import os
import re
import shutil
import sqlite3
import threading
import unicodedata
import uuid

import collations
import errors
import sqltypes
from compiler import ResultColumn
from sqltypes import SqlType
from values import Moment

D = decimal.Decimal

SYSTEM_TYPES = [
    # name, system_type_id, user_type_id, max_length, precision, scale
    ('image', 34, 34, 16, 0, 0), ('text', 35, 35, 16, 0, 0), ('uniqueidentifier', 36, 36, 16, 0, 0),
    ('date', 40, 40, 3, 10, 0), ('time', 41, 41, 5, 16, 7), ('datetime2', 42, 42, 8, 27, 7),
    ('datetimeoffset', 43, 43, 10, 34, 7), ('tinyint', 48, 48, 1, 3, 0), ('smallint', 52, 52, 2, 5, 0),
    ('int', 56, 56, 4, 10, 0), ('smalldatetime', 58, 58, 4, 16, 0), ('real', 59, 59, 4, 24, 0),
    ('money', 60, 60, 8, 19, 4), ('datetime', 61, 61, 8, 23, 3), ('float', 62, 62, 8, 53, 0),
    ('sql_variant', 98, 98, 8016, 0, 0), ('ntext', 99, 99, 16, 0, 0), ('bit', 104, 104, 1, 1, 0),
    ('decimal', 106, 106, 17, 38, 38), ('numeric', 108, 108, 17, 38, 38), ('smallmoney', 122, 122, 4, 10, 4),
    ('bigint', 127, 127, 8, 19, 0), ('varbinary', 165, 165, 8000, 0, 0), ('varchar', 167, 167, 8000, 0, 0),
    ('binary', 173, 173, 8000, 0, 0), ('char', 175, 175, 8000, 0, 0), ('timestamp', 189, 189, 8, 0, 0),
    ('nvarchar', 231, 231, 8000, 0, 0), ('nchar', 239, 239, 8000, 0, 0), ('xml', 241, 241, -1, 0, 0),
    ('sysname', 231, 256, 256, 0, 0),
]
TYPE_IDS = {name: (sid, uid) for name, sid, uid, _ml, _p, _s in SYSTEM_TYPES}

SETUP = """
CREATE TABLE _tds_objects (
  id INTEGER PRIMARY KEY, name TEXT NOT NULL COLLATE NOCASE, type TEXT NOT NULL, parent_id INTEGER NOT NULL DEFAULT 0,
  ref_id INTEGER NOT NULL DEFAULT 0, is_disabled INTEGER NOT NULL DEFAULT 0, definition TEXT, kind TEXT,
  create_date TEXT NOT NULL, on_delete TEXT, on_update TEXT, system_named INTEGER NOT NULL DEFAULT 0);
CREATE TABLE _tds_columns (
  object_id INTEGER NOT NULL, column_id INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE, type_name TEXT NOT NULL,
  length INTEGER NOT NULL, precision INTEGER NOT NULL, scale INTEGER NOT NULL, collation_name TEXT,
  is_nullable INTEGER NOT NULL, is_identity INTEGER NOT NULL, seed TEXT, increment TEXT,
  is_computed INTEGER NOT NULL, definition TEXT, default_object_id INTEGER NOT NULL DEFAULT 0,
  max_length INTEGER NOT NULL, cat_precision INTEGER NOT NULL, cat_scale INTEGER NOT NULL,
  PRIMARY KEY (object_id, column_id));
CREATE TABLE _tds_keycols (object_id INTEGER NOT NULL, ordinal INTEGER NOT NULL, column_id INTEGER NOT NULL,
  ref_column_id INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (object_id, ordinal));
CREATE TABLE _tds_identity (object_id INTEGER PRIMARY KEY, last_value INTEGER);
CREATE TABLE _tds_types (name TEXT COLLATE NOCASE, system_type_id INTEGER, user_type_id INTEGER, max_length INTEGER,
  precision INTEGER, scale INTEGER);
"""

VIEWS = """
CREATE VIEW sysobjects AS SELECT name, id, CASE type WHEN 'PK' THEN 'PK' WHEN 'UQ' THEN 'UQ' ELSE type END AS xtype,
  1 AS uid, 0 AS info, 0 AS status, 0 AS base_schema_ver, 0 AS replinfo, parent_id AS parent_obj, create_date AS crdate,
  0 AS ftcatid, 0 AS schema_ver, 0 AS stats_schema_ver,
  CASE type WHEN 'PK' THEN 'K' WHEN 'UQ' THEN 'K' ELSE type END AS type, 0 AS userstat, 0 AS sysstat, 0 AS indexdel,
  create_date AS refdate, 0 AS version, 0 AS deltrig, 0 AS instrig, 0 AS updtrig, 0 AS seltrig, 0 AS category,
  0 AS cache
  FROM _tds_objects WHERE type <> 'IX';
CREATE VIEW sys_objects AS SELECT name, id AS object_id, NULL AS principal_id, 1 AS schema_id,
  parent_id AS parent_object_id, CASE type WHEN 'PK' THEN 'PK' WHEN 'UQ' THEN 'UQ' ELSE type END AS type,
  CASE type WHEN 'U' THEN 'USER_TABLE' WHEN 'PK' THEN 'PRIMARY_KEY_CONSTRAINT' WHEN 'UQ' THEN 'UNIQUE_CONSTRAINT'
  WHEN 'F' THEN 'FOREIGN_KEY_CONSTRAINT' WHEN 'D' THEN 'DEFAULT_CONSTRAINT' WHEN 'C' THEN 'CHECK_CONSTRAINT'
  WHEN 'TR' THEN 'SQL_TRIGGER' ELSE type END AS type_desc, create_date, create_date AS modify_date,
  0 AS is_ms_shipped, 0 AS is_published, 0 AS is_schema_published
  FROM _tds_objects WHERE type <> 'IX';
CREATE VIEW sys_tables AS SELECT name, object_id, principal_id, schema_id, parent_object_id, type, type_desc,
  create_date, modify_date, is_ms_shipped, is_published, is_schema_published, 0 AS lob_data_space_id,
  NULL AS filestream_data_space_id, 0 AS max_column_id_used, 0 AS lock_on_bulk_load, 1 AS uses_ansi_nulls,
  0 AS is_replicated, 0 AS has_replication_filter, 0 AS is_merge_published, 0 AS is_sync_tran_subscribed,
  0 AS has_unchecked_assembly_data, 0 AS text_in_row_limit, 0 AS large_value_types_out_of_row,
  0 AS is_tracked_by_cdc, 0 AS lock_escalation, 'TABLE' AS lock_escalation_desc, 0 AS is_filetable,
  0 AS is_memory_optimized, 0 AS durability, 'SCHEMA_AND_DATA' AS durability_desc, 0 AS temporal_type,
  'NON_TEMPORAL_TABLE' AS temporal_type_desc, NULL AS history_table_id, 0 AS is_remote_data_archive_enabled,
  0 AS is_external
  FROM sys_objects WHERE type = 'U';
CREATE VIEW sys_columns AS SELECT c.object_id, c.name, c.column_id, t.system_type_id, t.user_type_id,
  c.max_length, c.cat_precision AS precision, c.cat_scale AS scale, c.collation_name, c.is_nullable,
  CASE WHEN c.type_name IN ('char', 'varchar', 'nchar', 'nvarchar', 'binary', 'varbinary') THEN 1 ELSE 0 END
    AS is_ansi_padded,
  0 AS is_rowguidcol, c.is_identity, c.is_computed, 0 AS is_filestream, 0 AS is_replicated,
  0 AS is_non_sql_subscribed, 0 AS is_merge_published, 0 AS is_dts_replicated, 0 AS is_xml_document,
  0 AS xml_collection_id, c.default_object_id, 0 AS rule_object_id, 0 AS is_sparse, 0 AS is_column_set,
  0 AS generated_always_type, 'NOT_APPLICABLE' AS generated_always_type_desc, NULL AS encryption_type,
  NULL AS encryption_type_desc, NULL AS encryption_algorithm_name, NULL AS column_encryption_key_id,
  NULL AS column_encryption_key_database_name, 0 AS is_hidden, 0 AS is_masked
  FROM _tds_columns c JOIN _tds_types t ON t.name = c.type_name;
CREATE VIEW sys_types AS SELECT name, system_type_id, user_type_id, 4 AS schema_id, NULL AS principal_id,
  max_length, precision, scale,
  CASE WHEN name IN ('char', 'varchar', 'text', 'nchar', 'nvarchar', 'ntext', 'sysname') THEN '{collation}'
  END AS collation_name, 1 AS is_nullable, 0 AS is_user_defined, 0 AS is_assembly_type, 0 AS default_object_id,
  0 AS rule_object_id, 0 AS is_table_type FROM _tds_types;
CREATE VIEW systypes AS SELECT name, system_type_id AS xtype, 0 AS status, user_type_id AS xusertype,
  max_length AS length, precision AS xprec, scale AS xscale, 0 AS tdefault, 0 AS domain, 1 AS uid, 0 AS reserved,
  NULL AS collationid, user_type_id AS usertype, 0 AS variable, 1 AS allownulls, user_type_id AS type,
  NULL AS printfmt, precision AS prec, scale, NULL AS collation FROM _tds_types;
CREATE VIEW sys_schemas AS SELECT 'dbo' AS name, 1 AS schema_id, 1 AS principal_id
  UNION ALL SELECT 'sys', 4, 4 UNION ALL SELECT 'INFORMATION_SCHEMA', 3, 3;
CREATE VIEW sys_identity_columns AS SELECT c.*, CAST(i.seed AS INTEGER) AS seed_value,
  CAST(i.increment AS INTEGER) AS increment_value, d.last_value AS last_value, 0 AS is_not_for_replication
  FROM sys_columns c JOIN _tds_columns i ON i.object_id = c.object_id AND i.column_id = c.column_id
  LEFT JOIN _tds_identity d ON d.object_id = c.object_id WHERE c.is_identity = 1;
CREATE VIEW sys_computed_columns AS SELECT c.*, i.definition AS definition, 0 AS uses_database_collation,
  0 AS is_persisted
  FROM sys_columns c JOIN _tds_columns i ON i.object_id = c.object_id AND i.column_id = c.column_id
  WHERE c.is_computed = 1;
CREATE VIEW sys_foreign_keys AS SELECT o.name, o.id AS object_id, NULL AS principal_id, 1 AS schema_id,
  o.parent_id AS parent_object_id, 'F' AS type, 'FOREIGN_KEY_CONSTRAINT' AS type_desc, o.create_date,
  o.create_date AS modify_date, 0 AS is_ms_shipped, 0 AS is_published, 0 AS is_schema_published,
  o.ref_id AS referenced_object_id, 1 AS key_index_id, o.is_disabled, 0 AS is_not_for_replication,
  o.is_disabled AS is_not_trusted,
  CASE o.on_delete WHEN 'CASCADE' THEN 1 WHEN 'SET NULL' THEN 2 WHEN 'SET DEFAULT' THEN 3 ELSE 0 END
    AS delete_referential_action,
  CASE o.on_delete WHEN 'CASCADE' THEN 'CASCADE' WHEN 'SET NULL' THEN 'SET_NULL' WHEN 'SET DEFAULT'
    THEN 'SET_DEFAULT' ELSE 'NO_ACTION' END AS delete_referential_action_desc,
  CASE o.on_update WHEN 'CASCADE' THEN 1 WHEN 'SET NULL' THEN 2 WHEN 'SET DEFAULT' THEN 3 ELSE 0 END
    AS update_referential_action,
  CASE o.on_update WHEN 'CASCADE' THEN 'CASCADE' WHEN 'SET NULL' THEN 'SET_NULL' WHEN 'SET DEFAULT'
    THEN 'SET_DEFAULT' ELSE 'NO_ACTION' END AS update_referential_action_desc,
  o.system_named AS is_system_named
  FROM _tds_objects o WHERE o.type = 'F';
CREATE VIEW sys_foreign_key_columns AS SELECT k.object_id AS constraint_object_id,
  k.ordinal AS constraint_column_id, o.parent_id AS parent_object_id, k.column_id AS parent_column_id,
  o.ref_id AS referenced_object_id, k.ref_column_id AS referenced_column_id
  FROM _tds_keycols k JOIN _tds_objects o ON o.id = k.object_id WHERE o.type = 'F';
CREATE VIEW sys_key_constraints AS SELECT name, id AS object_id, NULL AS principal_id, 1 AS schema_id,
  parent_id AS parent_object_id, type, CASE type WHEN 'PK' THEN 'PRIMARY_KEY_CONSTRAINT'
  ELSE 'UNIQUE_CONSTRAINT' END AS type_desc, create_date, create_date AS modify_date, 0 AS is_ms_shipped,
  0 AS is_published, 0 AS is_schema_published, 1 AS unique_index_id, system_named AS is_system_named,
  1 AS is_enforced
  FROM _tds_objects WHERE type IN ('PK', 'UQ');
CREATE VIEW sys_default_constraints AS SELECT o.name, o.id AS object_id, NULL AS principal_id, 1 AS schema_id,
  o.parent_id AS parent_object_id, 'D' AS type, 'DEFAULT_CONSTRAINT' AS type_desc, o.create_date,
  o.create_date AS modify_date, 0 AS is_ms_shipped, 0 AS is_published, 0 AS is_schema_published,
  c.column_id AS parent_column_id, o.definition, o.system_named AS is_system_named
  FROM _tds_objects o JOIN _tds_columns c ON c.default_object_id = o.id WHERE o.type = 'D';
CREATE VIEW sys_check_constraints AS SELECT name, id AS object_id, NULL AS principal_id, 1 AS schema_id,
  parent_id AS parent_object_id, 'C' AS type, 'CHECK_CONSTRAINT' AS type_desc, create_date,
  create_date AS modify_date, 0 AS is_ms_shipped, 0 AS is_published, 0 AS is_schema_published, is_disabled,
  0 AS is_not_for_replication, is_disabled AS is_not_trusted, 0 AS parent_column_id, definition,
  0 AS uses_database_collation, system_named AS is_system_named
  FROM _tds_objects WHERE type = 'C';
CREATE VIEW sys_indexes AS SELECT parent_id AS object_id, name, id AS index_id,
  CASE WHEN type = 'PK' THEN 1 ELSE 2 END AS type,
  CASE WHEN type = 'PK' THEN 'CLUSTERED' ELSE 'NONCLUSTERED' END AS type_desc,
  CASE WHEN type IN ('PK', 'UQ') OR kind = 'unique' THEN 1 ELSE 0 END AS is_unique, 1 AS data_space_id,
  0 AS ignore_dup_key, CASE WHEN type = 'PK' THEN 1 ELSE 0 END AS is_primary_key,
  CASE WHEN type = 'UQ' THEN 1 ELSE 0 END AS is_unique_constraint, 0 AS fill_factor, 0 AS is_padded,
  0 AS is_disabled, 0 AS is_hypothetical, 1 AS allow_row_locks, 1 AS allow_page_locks, 0 AS has_filter,
  NULL AS filter_definition
  FROM _tds_objects WHERE type IN ('PK', 'UQ', 'IX');
CREATE VIEW sys_index_columns AS SELECT o.parent_id AS object_id, o.id AS index_id, k.ordinal AS index_column_id,
  k.column_id, k.ordinal AS key_ordinal, 0 AS partition_ordinal, 0 AS is_descending_key, 0 AS is_included_column
  FROM _tds_keycols k JOIN _tds_objects o ON o.id = k.object_id WHERE o.type IN ('PK', 'UQ', 'IX');
CREATE VIEW information_schema_tables AS SELECT '{database}' AS TABLE_CATALOG, 'dbo' AS TABLE_SCHEMA,
  name AS TABLE_NAME, 'BASE TABLE' AS TABLE_TYPE FROM _tds_objects WHERE type = 'U';
CREATE VIEW information_schema_columns AS SELECT '{database}' AS TABLE_CATALOG, 'dbo' AS TABLE_SCHEMA,
  o.name AS TABLE_NAME, c.name AS COLUMN_NAME, c.column_id AS ORDINAL_POSITION, d.definition AS COLUMN_DEFAULT,
  CASE WHEN c.is_nullable = 1 THEN 'YES' ELSE 'NO' END AS IS_NULLABLE, c.type_name AS DATA_TYPE,
  CASE WHEN c.type_name IN ('char', 'varchar', 'nchar', 'nvarchar', 'binary', 'varbinary') THEN c.length
    WHEN c.type_name IN ('text', 'image') THEN 2147483647 WHEN c.type_name = 'ntext' THEN 1073741823
    WHEN c.type_name = 'xml' THEN -1 END AS CHARACTER_MAXIMUM_LENGTH,
  CASE WHEN c.type_name IN ('char', 'varchar', 'binary', 'varbinary') THEN c.length
    WHEN c.type_name IN ('nchar', 'nvarchar') THEN CASE WHEN c.length = -1 THEN -1 ELSE 2 * c.length END
    WHEN c.type_name IN ('text', 'image', 'ntext') THEN 2147483647 WHEN c.type_name = 'xml' THEN -1
    END AS CHARACTER_OCTET_LENGTH,
  CASE WHEN c.type_name IN ('tinyint', 'smallint', 'int', 'bigint', 'decimal', 'numeric', 'money', 'smallmoney',
    'float', 'real') THEN c.cat_precision END AS NUMERIC_PRECISION,
  CASE WHEN c.type_name IN ('float', 'real') THEN 2 WHEN c.type_name IN ('tinyint', 'smallint', 'int', 'bigint',
    'decimal', 'numeric', 'money', 'smallmoney') THEN 10 END AS NUMERIC_PRECISION_RADIX,
  CASE WHEN c.type_name IN ('tinyint', 'smallint', 'int', 'bigint', 'decimal', 'numeric', 'money', 'smallmoney')
    THEN c.cat_scale END AS NUMERIC_SCALE,
  CASE WHEN c.type_name IN ('datetime', 'smalldatetime', 'date', 'time', 'datetime2', 'datetimeoffset')
    THEN CASE c.type_name WHEN 'smalldatetime' THEN 0 WHEN 'date' THEN 0 ELSE c.cat_scale END
    END AS DATETIME_PRECISION,
  NULL AS CHARACTER_SET_CATALOG, NULL AS CHARACTER_SET_SCHEMA,
  CASE WHEN c.type_name IN ('char', 'varchar', 'text') THEN 'iso_1' WHEN c.type_name IN ('nchar', 'nvarchar',
    'ntext') THEN 'UNICODE' END AS CHARACTER_SET_NAME,
  NULL AS COLLATION_CATALOG, NULL AS COLLATION_SCHEMA, c.collation_name AS COLLATION_NAME,
  NULL AS DOMAIN_CATALOG, NULL AS DOMAIN_SCHEMA, NULL AS DOMAIN_NAME
  FROM _tds_columns c JOIN _tds_objects o ON o.id = c.object_id AND o.type = 'U'
  LEFT JOIN _tds_objects d ON d.id = c.default_object_id;
CREATE VIEW information_schema_table_constraints AS SELECT '{database}' AS CONSTRAINT_CATALOG,
  'dbo' AS CONSTRAINT_SCHEMA, o.name AS CONSTRAINT_NAME, '{database}' AS TABLE_CATALOG, 'dbo' AS TABLE_SCHEMA,
  t.name AS TABLE_NAME, CASE o.type WHEN 'PK' THEN 'PRIMARY KEY' WHEN 'UQ' THEN 'UNIQUE' WHEN 'F' THEN 'FOREIGN KEY'
  WHEN 'C' THEN 'CHECK' END AS CONSTRAINT_TYPE, 'NO' AS IS_DEFERRABLE, 'NO' AS INITIALLY_DEFERRED
  FROM _tds_objects o JOIN _tds_objects t ON t.id = o.parent_id WHERE o.type IN ('PK', 'UQ', 'F', 'C');
"""

# SQL Server types of every catalogue view's columns.
SYSNAME = ('nvarchar', 128)


def view_column_type(declared):
    """A catalogue view column's type: a name, or (name, length)."""
    if isinstance(declared, tuple):
        name, length = declared
        return sqltypes.make(name, [length])
    return sqltypes.make(declared)


VIEW_COLUMNS = {
    'sysobjects': [('name', SYSNAME, 0), ('id', 'int', 0), ('xtype', ('char', 2), 0), ('uid', 'smallint', 1),
                   ('info', 'smallint', 1), ('status', 'int', 1), ('base_schema_ver', 'int', 1),
                   ('replinfo', 'int', 1), ('parent_obj', 'int', 0), ('crdate', 'datetime', 0),
                   ('ftcatid', 'smallint', 1), ('schema_ver', 'int', 1), ('stats_schema_ver', 'int', 1),
                   ('type', ('char', 2), 1), ('userstat', 'smallint', 1), ('sysstat', 'smallint', 1),
                   ('indexdel', 'smallint', 1), ('refdate', 'datetime', 0), ('version', 'int', 1),
                   ('deltrig', 'int', 1), ('instrig', 'int', 1), ('updtrig', 'int', 1), ('seltrig', 'int', 1),
                   ('category', 'int', 1), ('cache', 'smallint', 1)],
}
OBJECT_COLS = [('name', SYSNAME, 0), ('object_id', 'int', 0), ('principal_id', 'int', 1), ('schema_id', 'int', 0),
               ('parent_object_id', 'int', 0), ('type', ('char', 2), 1), ('type_desc', ('nvarchar', 60), 1),
               ('create_date', 'datetime', 0), ('modify_date', 'datetime', 0), ('is_ms_shipped', 'bit', 0),
               ('is_published', 'bit', 0), ('is_schema_published', 'bit', 0)]
VIEW_COLUMNS['sys_objects'] = OBJECT_COLS
VIEW_COLUMNS['sys_tables'] = OBJECT_COLS + [
    ('lob_data_space_id', 'int', 0), ('filestream_data_space_id', 'int', 1), ('max_column_id_used', 'int', 0),
    ('lock_on_bulk_load', 'bit', 0), ('uses_ansi_nulls', 'bit', 1), ('is_replicated', 'bit', 1),
    ('has_replication_filter', 'bit', 1), ('is_merge_published', 'bit', 1), ('is_sync_tran_subscribed', 'bit', 1),
    ('has_unchecked_assembly_data', 'bit', 0), ('text_in_row_limit', 'int', 1),
    ('large_value_types_out_of_row', 'bit', 1), ('is_tracked_by_cdc', 'bit', 1), ('lock_escalation', 'tinyint', 1),
    ('lock_escalation_desc', ('nvarchar', 60), 1), ('is_filetable', 'bit', 1), ('is_memory_optimized', 'bit', 1),
    ('durability', 'tinyint', 1), ('durability_desc', ('nvarchar', 60), 1), ('temporal_type', 'tinyint', 1),
    ('temporal_type_desc', ('nvarchar', 60), 1), ('history_table_id', 'int', 1),
    ('is_remote_data_archive_enabled', 'bit', 1), ('is_external', 'bit', 0)]
COLUMN_COLS = [
    ('object_id', 'int', 0), ('name', SYSNAME, 1), ('column_id', 'int', 0), ('system_type_id', 'tinyint', 0),
    ('user_type_id', 'int', 0), ('max_length', 'smallint', 0), ('precision', 'tinyint', 0), ('scale', 'tinyint', 0),
    ('collation_name', SYSNAME, 1), ('is_nullable', 'bit', 1), ('is_ansi_padded', 'bit', 0),
    ('is_rowguidcol', 'bit', 0), ('is_identity', 'bit', 0), ('is_computed', 'bit', 0), ('is_filestream', 'bit', 0),
    ('is_replicated', 'bit', 1), ('is_non_sql_subscribed', 'bit', 1), ('is_merge_published', 'bit', 1),
    ('is_dts_replicated', 'bit', 1), ('is_xml_document', 'bit', 0), ('xml_collection_id', 'int', 0),
    ('default_object_id', 'int', 0), ('rule_object_id', 'int', 0), ('is_sparse', 'bit', 1),
    ('is_column_set', 'bit', 1), ('generated_always_type', 'tinyint', 1),
    ('generated_always_type_desc', ('nvarchar', 60), 1), ('encryption_type', 'int', 1),
    ('encryption_type_desc', ('nvarchar', 64), 1), ('encryption_algorithm_name', SYSNAME, 1),
    ('column_encryption_key_id', 'int', 1), ('column_encryption_key_database_name', SYSNAME, 1),
    ('is_hidden', 'bit', 1), ('is_masked', 'bit', 0)]
VIEW_COLUMNS['sys_columns'] = COLUMN_COLS
VIEW_COLUMNS['sys_identity_columns'] = COLUMN_COLS + [('seed_value', 'sql_variant', 1),
                                                      ('increment_value', 'sql_variant', 1),
                                                      ('last_value', 'sql_variant', 1),
                                                      ('is_not_for_replication', 'bit', 1)]
VIEW_COLUMNS['sys_computed_columns'] = COLUMN_COLS + [('definition', ('nvarchar', -1), 1),
                                                      ('uses_database_collation', 'bit', 0),
                                                      ('is_persisted', 'bit', 0)]
VIEW_COLUMNS['sys_types'] = [
    ('name', SYSNAME, 0), ('system_type_id', 'tinyint', 0), ('user_type_id', 'int', 0), ('schema_id', 'int', 0),
    ('principal_id', 'int', 1), ('max_length', 'smallint', 0), ('precision', 'tinyint', 0), ('scale', 'tinyint', 0),
    ('collation_name', SYSNAME, 1), ('is_nullable', 'bit', 1), ('is_user_defined', 'bit', 0),
    ('is_assembly_type', 'bit', 0), ('default_object_id', 'int', 0), ('rule_object_id', 'int', 0),
    ('is_table_type', 'bit', 0)]
VIEW_COLUMNS['systypes'] = [
    ('name', SYSNAME, 0), ('xtype', 'tinyint', 0), ('status', 'tinyint', 1), ('xusertype', 'smallint', 1),
    ('length', 'smallint', 0), ('xprec', 'tinyint', 0), ('xscale', 'tinyint', 0), ('tdefault', 'int', 0),
    ('domain', 'int', 0), ('uid', 'smallint', 1), ('reserved', 'smallint', 1), ('collationid', 'int', 1),
    ('usertype', 'smallint', 1), ('variable', 'bit', 0), ('allownulls', 'bit', 1), ('type', 'tinyint', 0),
    ('printfmt', ('varchar', 255), 1), ('prec', 'smallint', 1), ('scale', 'tinyint', 1), ('collation', SYSNAME, 1)]
VIEW_COLUMNS['sys_schemas'] = [('name', SYSNAME, 0), ('schema_id', 'int', 0), ('principal_id', 'int', 1)]
VIEW_COLUMNS['sys_foreign_keys'] = OBJECT_COLS + [
    ('referenced_object_id', 'int', 1), ('key_index_id', 'int', 1), ('is_disabled', 'bit', 0),
    ('is_not_for_replication', 'bit', 0), ('is_not_trusted', 'bit', 0), ('delete_referential_action', 'tinyint', 1),
    ('delete_referential_action_desc', ('nvarchar', 60), 1), ('update_referential_action', 'tinyint', 1),
    ('update_referential_action_desc', ('nvarchar', 60), 1), ('is_system_named', 'bit', 0)]
VIEW_COLUMNS['sys_foreign_key_columns'] = [
    ('constraint_object_id', 'int', 0), ('constraint_column_id', 'int', 0), ('parent_object_id', 'int', 0),
    ('parent_column_id', 'int', 0), ('referenced_object_id', 'int', 0), ('referenced_column_id', 'int', 0)]
VIEW_COLUMNS['sys_key_constraints'] = OBJECT_COLS + [('unique_index_id', 'int', 1), ('is_system_named', 'bit', 0),
                                                     ('is_enforced', 'bit', 1)]
VIEW_COLUMNS['sys_default_constraints'] = OBJECT_COLS + [('parent_column_id', 'int', 0),
                                                         ('definition', ('nvarchar', -1), 1),
                                                         ('is_system_named', 'bit', 0)]
VIEW_COLUMNS['sys_check_constraints'] = OBJECT_COLS + [
    ('is_disabled', 'bit', 0), ('is_not_for_replication', 'bit', 0), ('is_not_trusted', 'bit', 0),
    ('parent_column_id', 'int', 0), ('definition', ('nvarchar', -1), 1), ('uses_database_collation', 'bit', 1),
    ('is_system_named', 'bit', 0)]
VIEW_COLUMNS['sys_indexes'] = [
    ('object_id', 'int', 0), ('name', SYSNAME, 1), ('index_id', 'int', 0), ('type', 'tinyint', 0),
    ('type_desc', ('nvarchar', 60), 1), ('is_unique', 'bit', 1), ('data_space_id', 'int', 1),
    ('ignore_dup_key', 'bit', 1), ('is_primary_key', 'bit', 1), ('is_unique_constraint', 'bit', 1),
    ('fill_factor', 'tinyint', 0), ('is_padded', 'bit', 1), ('is_disabled', 'bit', 1),
    ('is_hypothetical', 'bit', 1), ('allow_row_locks', 'bit', 1), ('allow_page_locks', 'bit', 1),
    ('has_filter', 'bit', 1), ('filter_definition', ('nvarchar', -1), 1)]
VIEW_COLUMNS['sys_index_columns'] = [
    ('object_id', 'int', 0), ('index_id', 'int', 0), ('index_column_id', 'int', 0), ('column_id', 'int', 0),
    ('key_ordinal', 'tinyint', 0), ('partition_ordinal', 'tinyint', 0), ('is_descending_key', 'bit', 1),
    ('is_included_column', 'bit', 1)]
VIEW_COLUMNS['information_schema_tables'] = [
    ('TABLE_CATALOG', SYSNAME, 1), ('TABLE_SCHEMA', SYSNAME, 1), ('TABLE_NAME', SYSNAME, 0),
    ('TABLE_TYPE', ('varchar', 10), 1)]
VIEW_COLUMNS['information_schema_columns'] = [
    ('TABLE_CATALOG', SYSNAME, 1), ('TABLE_SCHEMA', SYSNAME, 1), ('TABLE_NAME', SYSNAME, 0),
    ('COLUMN_NAME', SYSNAME, 1), ('ORDINAL_POSITION', 'int', 1), ('COLUMN_DEFAULT', ('nvarchar', 4000), 1),
    ('IS_NULLABLE', ('varchar', 3), 1), ('DATA_TYPE', SYSNAME, 1), ('CHARACTER_MAXIMUM_LENGTH', 'int', 1),
    ('CHARACTER_OCTET_LENGTH', 'int', 1), ('NUMERIC_PRECISION', 'tinyint', 1),
    ('NUMERIC_PRECISION_RADIX', 'smallint', 1), ('NUMERIC_SCALE', 'int', 1), ('DATETIME_PRECISION', 'smallint', 1),
    ('CHARACTER_SET_CATALOG', SYSNAME, 1), ('CHARACTER_SET_SCHEMA', SYSNAME, 1), ('CHARACTER_SET_NAME', SYSNAME, 1),
    ('COLLATION_CATALOG', SYSNAME, 1), ('COLLATION_SCHEMA', SYSNAME, 1), ('COLLATION_NAME', SYSNAME, 1),
    ('DOMAIN_CATALOG', SYSNAME, 1), ('DOMAIN_SCHEMA', SYSNAME, 1), ('DOMAIN_NAME', SYSNAME, 1)]
VIEW_COLUMNS['information_schema_table_constraints'] = [
    ('CONSTRAINT_CATALOG', SYSNAME, 1), ('CONSTRAINT_SCHEMA', SYSNAME, 1), ('CONSTRAINT_NAME', SYSNAME, 0),
    ('TABLE_CATALOG', SYSNAME, 1), ('TABLE_SCHEMA', SYSNAME, 1), ('TABLE_NAME', SYSNAME, 0),
    ('CONSTRAINT_TYPE', ('varchar', 11), 1), ('IS_DEFERRABLE', ('varchar', 2), 0),
    ('INITIALLY_DEFERRED', ('varchar', 2), 0)]
VIEW_COLUMNS['sys_databases'] = [('name', SYSNAME, 0), ('database_id', 'int', 0),
                                 ('collation_name', SYSNAME, 1), ('create_date', 'datetime', 0),
                                 ('compatibility_level', 'tinyint', 0), ('state', 'tinyint', 1),
                                 ('state_desc', ('nvarchar', 60), 1)]

# Names the catalogue is known by in T-SQL: schema-qualified or not.
SCHEMA_VIEWS = {
    ('sys', 'objects'): 'sys_objects', ('sys', 'tables'): 'sys_tables', ('sys', 'columns'): 'sys_columns',
    ('sys', 'types'): 'sys_types', ('sys', 'schemas'): 'sys_schemas', ('sys', 'foreign_keys'): 'sys_foreign_keys',
    ('sys', 'foreign_key_columns'): 'sys_foreign_key_columns', ('sys', 'key_constraints'): 'sys_key_constraints',
    ('sys', 'default_constraints'): 'sys_default_constraints', ('sys', 'check_constraints'): 'sys_check_constraints',
    ('sys', 'indexes'): 'sys_indexes', ('sys', 'index_columns'): 'sys_index_columns',
    ('sys', 'identity_columns'): 'sys_identity_columns', ('sys', 'computed_columns'): 'sys_computed_columns',
    ('sys', 'databases'): 'sys_databases', ('sys', 'sysobjects'): 'sysobjects', ('sys', 'systypes'): 'systypes',
    ('information_schema', 'tables'): 'information_schema_tables',
    ('information_schema', 'columns'): 'information_schema_columns',
    ('information_schema', 'table_constraints'): 'information_schema_table_constraints',
}
PLAIN_VIEWS = {'sysobjects': 'sysobjects', 'systypes': 'systypes'}


class Column:
    def __init__(self, column_id, name, sqltype, nullable=True, identity=None, computed=None, default=None,
                 default_id=0):
        self.column_id = column_id
        self.name = name
        self.type = sqltype
        self.nullable = nullable
        self.identity = identity  # (seed, increment) or None
        self.computed = computed  # T-SQL expression text or None
        self.default = default  # T-SQL expression text or None
        self.default_id = default_id


class Key:
    def __init__(self, object_id, name, kind, columns):
        self.id = object_id
        self.name = name
        self.kind = kind  # 'PK', 'UQ' or 'IX' (a unique index)
        self.columns = columns


class ForeignKey:
    def __init__(self, object_id, name, table, columns, ref_table, ref_columns, disabled, on_delete):
        self.id = object_id
        self.name = name
        self.table = table
        self.columns = columns
        self.ref_table = ref_table
        self.ref_columns = ref_columns
        self.disabled = disabled
        self.on_delete = on_delete or 'NO ACTION'


class Check:
    def __init__(self, object_id, name, definition, column, disabled):
        self.id = object_id
        self.name = name
        self.definition = definition
        self.column = column
        self.disabled = disabled


class Table:
    def __init__(self, object_id, name):
        self.id = object_id
        self.name = name
        self.columns = []
        self.keys = []
        self.foreign_keys = []  # this table's own
        self.referenced_by = []  # other tables' keys naming this one
        self.checks = []
        self.triggers = []

    def column(self, name):
        low = name.lower()
        for c in self.columns:
            if c.name.lower() == low:
                return c
        return None

    @property
    def identity(self):
        for c in self.columns:
            if c.identity:
                return c
        return None

    @property
    def primary_key(self):
        for k in self.keys:
            if k.kind == 'PK':
                return k
        return None

    def result_columns(self):
        out = []
        for c in self.columns:
            out.append(ResultColumn(c.name, c.type, c.nullable, identity=bool(c.identity),
                                    computed=c.computed is not None,
                                    updatable=not c.identity and c.computed is None, table=self.name))
        return out


class TableInfo:
    """What a FROM clause needs of a table or view."""

    def __init__(self, sqlite_name, columns, table=None):
        self.sqlite_name = sqlite_name
        self.columns = columns
        self.table = table


def fold_ci(text):
    return text.rstrip(' ').casefold()


def fold_ai(text):
    return ''.join(ch for ch in unicodedata.normalize('NFKD', text.rstrip(' ').casefold())
                   if not unicodedata.combining(ch))


def compare(a, b):
    return (a > b) - (a < b)


def collation_for(collation):
    if collation is None:
        return 'TDS_CS'
    if collation.flags & (collations.F_BINARY | collations.F_BINARY2):
        return 'TDS_BIN'
    if collation.flags & collations.F_IGNORE_ACCENT:
        return 'TDS_CI_AI' if collation.case_insensitive else 'TDS_CS'
    return 'TDS_CI' if collation.case_insensitive else 'TDS_CS'


class Database:
    def __init__(self, server, name, collation, path):
        self.server = server
        self.name = name
        self.collation = collation
        self.path = path
        self.lock = threading.RLock()
        self.version = 0  # bumped by every change of definitions
        self.users = 0  # sessions using it
        self._tables = {}
        self._tables_version = -1
        self.created = Moment(datetime.date.today().toordinal(), 0)

    def create_files(self):
        conn = self.connect()
        try:
            conn.executescript('PRAGMA journal_mode=WAL;')
            conn.executescript(SETUP)
            conn.executemany('INSERT INTO _tds_types VALUES (?, ?, ?, ?, ?, ?)', SYSTEM_TYPES)
            conn.executescript(VIEWS.replace('{database}', self.name.replace("'", "''"))
                               .replace('{collation}', self.collation.name))
        finally:
            conn.close()

    def connect(self, fresh=False):
        conn = sqlite3.connect(self.path, timeout=60, isolation_level=None, check_same_thread=False)
        conn.create_collation('TDS_CI', lambda a, b: compare(fold_ci(a), fold_ci(b)))
        conn.create_collation('TDS_CI_AI', lambda a, b: compare(fold_ai(a), fold_ai(b)))
        conn.create_collation('TDS_CS', lambda a, b: compare(a.rstrip(' '), b.rstrip(' ')))
        conn.create_collation('TDS_BIN', lambda a, b: compare(a.rstrip(' '), b.rstrip(' ')))
        import functions
        functions.register_static(conn)
        if not fresh:
            conn.execute('PRAGMA synchronous=OFF')
        return conn

    # -- reading definitions -----------------------------------------------------

    def changed(self):
        with self.lock:
            self.version += 1

    def tables(self, conn):
        """Every user table by lower-case name, from the catalogue (cached
        until a definition changes)."""
        with self.lock:
            if self._tables_version == self.version:
                return self._tables
            version = self.version
        tables = load_tables(conn)
        with self.lock:
            if self.version == version:
                self._tables = tables
                self._tables_version = version
        return tables

    def find_table(self, conn, name):
        return self.tables(conn).get(name.lower())


def load_tables(conn):
    tables = {}
    by_id = {}
    for oid, name in conn.execute("SELECT id, name FROM _tds_objects WHERE type = 'U' ORDER BY id"):
        t = Table(oid, name)
        tables[name.lower()] = t
        by_id[oid] = t
    for row in conn.execute('SELECT object_id, column_id, name, type_name, length, precision, scale, collation_name, '
                            'is_nullable, is_identity, seed, increment, is_computed, definition, default_object_id '
                            'FROM _tds_columns ORDER BY object_id, column_id'):
        (oid, cid, name, type_name, length, precision, scale, coll, nullable, identity, seed, increment, computed,
         definition, default_id) = row
        t = by_id.get(oid)
        if t is None:
            continue
        collation = collations.lookup(coll) if coll else None
        st = SqlType(type_name, length, precision, scale, collation)
        t.columns.append(Column(cid, name, st, bool(nullable), (int(seed), int(increment)) if identity else None,
                                definition if computed else None, None, default_id))
    defaults = {oid: definition for oid, definition in
                conn.execute("SELECT id, definition FROM _tds_objects WHERE type = 'D'")}
    for t in by_id.values():
        for c in t.columns:
            if c.default_id:
                c.default = defaults.get(c.default_id)
    keycols = {}
    for oid, ordinal, cid, ref_cid in conn.execute('SELECT object_id, ordinal, column_id, ref_column_id '
                                                   'FROM _tds_keycols ORDER BY object_id, ordinal'):
        keycols.setdefault(oid, []).append((cid, ref_cid))

    def name_of(table, cid):
        for c in table.columns:
            if c.column_id == cid:
                return c.name
        return '?'

    for oid, name, kind, parent, ref, disabled, definition, ikind, on_delete in conn.execute(
            "SELECT id, name, type, parent_id, ref_id, is_disabled, definition, kind, on_delete FROM _tds_objects "
            "WHERE type IN ('PK', 'UQ', 'IX', 'F', 'C', 'TR') ORDER BY id"):
        t = by_id.get(parent)
        if t is None:
            continue
        cols = keycols.get(oid, [])
        if kind in ('PK', 'UQ') or (kind == 'IX' and ikind == 'unique'):
            t.keys.append(Key(oid, name, kind, [name_of(t, c) for c, _r in cols]))
        elif kind == 'F':
            rt = by_id.get(ref)
            if rt is None:
                continue
            fk = ForeignKey(oid, name, t, [name_of(t, c) for c, _r in cols], rt, [name_of(rt, r) for _c, r in cols],
                            bool(disabled), on_delete)
            t.foreign_keys.append(fk)
            rt.referenced_by.append(fk)
        elif kind == 'C':
            t.checks.append(Check(oid, name, definition, None, bool(disabled)))
        elif kind == 'TR':
            t.triggers.append((name, definition, ikind))
    return tables


class Server:
    def __init__(self, data_dir, name, default_collation=None):
        self.dir = os.path.abspath(data_dir)
        self.name = name
        self.collation = default_collation or collations.DEFAULT
        self.lock = threading.RLock()
        self.databases = {}
        self.next_db_id = 5
        self.started = datetime.datetime.now()
        if os.path.isdir(self.dir):
            shutil.rmtree(self.dir)
        os.makedirs(self.dir, mode=0o700)
        for system in ('master', 'tempdb', 'model', 'msdb'):
            self.create_database(system)

    def find_database(self, name):
        with self.lock:
            return self.databases.get(name.lower())

    def create_database(self, name, collation=None):
        with self.lock:
            if name.lower() in self.databases:
                raise errors.SqlError(1801, 3, 16, "Database '%s' already exists. Choose a different database name."
                                      % name)
            safe = re.sub(r'[^A-Za-z0-9_.-]', '_', name)
            path = os.path.join(self.dir, '%s-%s.sqlite' % (safe, uuid.uuid4().hex[:8]))
            db = Database(self, name, collation or self.collation, path)
            db.id = self.next_db_id if name.lower() not in ('master', 'tempdb', 'model', 'msdb') else \
                {'master': 1, 'tempdb': 2, 'model': 3, 'msdb': 4}[name.lower()]
            if db.id >= 5:
                self.next_db_id += 1
            db.create_files()
            self.databases[name.lower()] = db
            return db

    def drop_database(self, name, in_use):
        with self.lock:
            db = self.databases.get(name.lower())
            if db is None:
                raise errors.SqlError(3701, 11, 11, "Cannot drop the database '%s', because it does not exist or you "
                                      "do not have permission." % name)
            if name.lower() in ('master', 'tempdb', 'model', 'msdb'):
                raise errors.SqlError(3708, 1, 16, "Cannot drop the database '%s' because it is a system database."
                                      % name)
            if in_use(db):
                raise errors.SqlError(3702, 4, 16, "Cannot drop database \"%s\" because it is currently in use." %
                                      name)
            del self.databases[name.lower()]
        for suffix in ('', '-wal', '-shm'):
            try:
                os.remove(db.path + suffix)
            except OSError:
                pass

    def database_rows(self):
        with self.lock:
            dbs = sorted(self.databases.values(), key=lambda d: d.id)
        return [(d.name, d.id, d.collation.name, d.created.iso(3), 150, 0, 'ONLINE') for d in dbs]

    def close(self):
        pass
