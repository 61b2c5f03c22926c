"""What `make demo` shows: load the example service configuration and read a few values."""

from pathlib import Path

import tallowcrest.zelk as zelk
from tallowcrest.zelk import ZelkDatabase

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

print("after the with block:", db)
