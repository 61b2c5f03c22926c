"""What `make demo` shows: load the example service configuration, read values, query an
array, convert, check a schema, compute values with QuickFunctions, build a source in
Python and merge two sources."""

import json
import tempfile
from pathlib import Path

import tallowcrest.zelk as zelk
from tallowcrest.zelk import ZelkBuilder, ZelkDatabase, ZelkMerger, ZelkSchemaBuilder

config = Path(__file__).with_name("service.zelk")

with ZelkDatabase.load(str(config)) as db:
    print(f"tallowcrest.zelk {zelk.__version__}: {db!r}")
    print("service:", db.get_string("service_name"), db.get_string("release"))
    print("listen:", f'{db.get_string("server.host")}:{db.get_int("server.port")}')
    print("db pool idle timeout (s):", db.get_int("database.pool.idle.timeout_s"))
    print("request limit (bytes):", db.get_long("max_request_bytes"))
    print("sample rate:", db.get_float("sample_rate"), "timeout:", db.get_double("request_timeout"))
    print("brand colour:", db.get_string("brand_color"), "launched:", db.get_string("launched"))
    print("default tier:", db.get_enum_field("default_tier"), db.get_int("default_tier"))
    print("regions:", db.get_array_length("allowed_regions"), db.get_json("allowed_regions"))
    print("first upstream:", db.get_json("upstreams[0]"))
    print("log level:", db.get_string("log_level", default="info"))  # a default for a missing path

    result = db.try_get_int("server.host")  # a string: a failed result instead of an exception
    print("try_get_int:", result)

    # Arrays as queries: plain Python items, filtered and sorted in Python.
    patient = db.query("upstreams").where_(lambda u: u["retries"] > 3).select_field("name")
    print("upstreams retrying more than 3 times:", patient)

    # Conversions: JSON out (nested and flattened members) and back in.
    as_json = json.loads(db.to_json())
    print("to_json -> server:", as_json["server"])
    print("from_json round trip port:", ZelkDatabase.from_json(db.to_json()).get_int("server.port"))

    # A schema check reports every finding at once instead of raising.
    schema = (ZelkSchemaBuilder()
              .require_string("service_name")
              .require_int("server.port")
              .require_int("max_request_bytes")     # a Long, not an Int: reported
              .optional_bool("maintenance"))
    print(db.validate_schema(schema))

print("after the with block:", db)

# QuickFunctions: small typed functions that DATA values call while the source loads.
prices = ZelkDatabase.load_str("""
@QUICKFUNCS(
  ~gross<double>(net<double>, rate<double> = 0.25) => global { return net * (1 + rate) }
  ~label<string>(name<string>, n<int>) => global { return $"{name}-{n * 2}" }
)
@DATA(
  net = 100.0
  total = gross(net)
  with_vat = gross(net, 0.2)
  tag = label("invoice", 21)
)
""")
print("computed at load:", prices.get_double("total"), prices.get_double("with_vat"), prices.get_string("tag"))

# A source written from Python, then merged over the file: the heavier source wins conflicts.
override = (ZelkBuilder()
            .set_string("release", "2.15.0-rc1")
            .with_table_properties("server", port=9443)
            .serialize())
print("built source:\n" + override)
merged = ZelkMerger().merge_strings([("override", override, 1.0), ("service.zelk", config.read_text(), 0.5)])
print("merged release:", merged.get_string("release"), "port:", merged.get_int("server.port"))

# Encrypted output with an audit trail: loading a file whose @DLM section names modules also
# writes vault.zelk.enc with its key file, and appends an entry to vault.zelk.au.
with tempfile.TemporaryDirectory() as folder:
    vault = Path(folder) / "vault.zelk"
    vault.write_text('@DLM(\n  DCompressor.gzip\n  DEncryptor.aes256\n  DAuditor.diy\n)\n'
                     '@DATA(\n  db: host = "db.internal", port = 5432\n)\n')
    ZelkDatabase.load(str(vault))
    secret = ZelkDatabase.load_encrypted(str(vault) + ".enc")
    print("encrypted round trip port:", secret.get_int("db.port"),
          "| files:", sorted(p.name for p in Path(folder).iterdir()))
