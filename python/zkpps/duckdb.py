"""Pricing in SQL: zkpps.duckdb.register(con) adds to a DuckDB connection

  zk_price(record)         a claim record (BLOB or VARCHAR, 123 characters)
  zk_price_fields(struct)  a STRUCT of named claim fields (the batch CSV's
                           names or the aliases; a NULL field keeps the
                           fresh claim's value), as price_frame takes them

each returning a STRUCT of `status`, `reason` and every field of the batch
CSV, its numbers DECIMAL(digits, decimals). Both are vectorised: DuckDB
hands over a whole vector at a time as Arrow, priced in one call of the
batch entry. A NULL argument gives NULL. Needs duckdb and pyarrow.

DuckDB expands a STRUCT with unnest() or a subquery's alias:
  SELECT unnest(zk_price(record)) FROM read_parquet('claims.parquet')
  SELECT p.* FROM (SELECT zk_price(record) AS p FROM claims)
"""

import threading

import duckdb as _duckdb
import pyarrow as pa

from . import Pricer
from ._arrow import price_batch, result_schema

_COLUMN = "claim"


def _sql_type(arrow_type):
    if pa.types.is_decimal(arrow_type):
        return _duckdb.decimal_type(arrow_type.precision, arrow_type.scale)
    return _duckdb.typing.VARCHAR


def result_type():
    """The STRUCT the functions return."""
    schema = result_schema(line=False)
    return _duckdb.struct_type({f.name: _sql_type(f.type) for f in schema})


def _struct(batch):
    return batch.to_struct_array()


def register(con, record_function="zk_price", fields_function="zk_price_fields"):
    """Adds the two functions to DuckDB connection `con`; returns it. Each
    thread DuckDB calls them on has a Pricer of its own."""
    local = threading.local()

    def pricer():
        p = getattr(local, "pricer", None)
        if p is None:
            p = local.pricer = Pricer()
        return p

    def price_records(records):
        if isinstance(records, pa.ChunkedArray):
            records = records.combine_chunks()
        batch = pa.RecordBatch.from_arrays([records], names=[_COLUMN])
        return _struct(price_batch(batch, _COLUMN, pricer()))

    def price_fields(fields):
        if isinstance(fields, pa.ChunkedArray):
            fields = fields.combine_chunks()
        if not pa.types.is_struct(fields.type):
            raise TypeError(f"{fields_function}() takes a STRUCT of named claim fields, not {fields.type}")
        batch = pa.RecordBatch.from_struct_array(fields)
        if _COLUMN in batch.schema.names:
            raise KeyError(f"{fields_function}(): '{_COLUMN}' is not a claim field; {record_function}() takes records")
        return _struct(price_batch(batch, _COLUMN, pricer()))

    kind = result_type()
    con.create_function(record_function, price_records, None, kind, type="arrow", side_effects=False)
    con.create_function(fields_function, price_fields, None, kind, type="arrow", side_effects=False)
    return con
