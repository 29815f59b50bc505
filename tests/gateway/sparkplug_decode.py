"""Decodes Sparkplug B payloads with Debian's Python protocol buffers, apart from the gateway's
own C++ decoder, so that a fault of the encoder cannot hide on both sides of a test.

Usage: sparkplug_decode.py PB2_DIR. Each line in is "hex of the payload"; each line out is the
payload as JSON (seq, timestamp, metrics with name, alias, datatype, value, is_historical), or
{"error": ...} when it does not parse.
"""

import json
import sys

sys.path.insert(0, sys.argv[1])
import sparkplug_b_pb2  # noqa: E402  (generated into the build tree)

VALUE_FIELDS = ("int_value", "long_value", "float_value", "double_value", "boolean_value",
                "string_value", "bytes_value")


def metric(m):
    out = {"alias": m.alias if m.HasField("alias") else None,
           "name": m.name if m.HasField("name") else None,
           "datatype": m.datatype if m.HasField("datatype") else None,
           "is_historical": m.is_historical,
           "value": None}
    which = m.WhichOneof("value")
    if which in VALUE_FIELDS and which != "bytes_value":
        out["value"] = getattr(m, which)
    return out


def decode(line):
    payload = sparkplug_b_pb2.Payload()
    try:
        payload.ParseFromString(bytes.fromhex(line))
    except Exception as e:  # a payload that is no Sparkplug B is a finding of the test
        return {"error": str(e)}
    return {"seq": payload.seq if payload.HasField("seq") else None,
            "timestamp": payload.timestamp if payload.HasField("timestamp") else None,
            "metrics": [metric(m) for m in payload.metrics]}


for line in sys.stdin:
    print(json.dumps(decode(line.strip())), flush=True)
