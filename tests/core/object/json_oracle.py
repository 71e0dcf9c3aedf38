"""Second opinion on JSON documents for json_oracle_test.cpp.

Reads one hex-encoded document per line and writes one line per document:
"ok <canonical form>" when Python's json module accepts it, "err utf8" when
the bytes are not UTF-8, "err json" otherwise. The canonical form is the one
of json_test_util.h.
"""
import json
import sys


def canon(x):
    if x is None:
        return "n"
    if x is True:
        return "t"
    if x is False:
        return "f"
    if isinstance(x, int):
        return "i%d" % x
    if isinstance(x, float):
        return "d" + ("%.17g" % x)
    if isinstance(x, str):
        return "s" + x.encode("utf-8", "surrogatepass").hex() + ";"
    if isinstance(x, list):
        return "[" + "".join(canon(i) + "," for i in x) + "]"
    return "{" + "".join(k.encode("utf-8", "surrogatepass").hex() + ":" + canon(v) + ","
                         for k, v in x.items()) + "}"


def main():
    with open(sys.argv[1]) as src, open(sys.argv[2], "w") as dst:
        for line in src:
            data = bytes.fromhex(line.strip())
            try:
                text = data.decode("utf-8")
            except UnicodeDecodeError:
                dst.write("err utf8\n")
                continue
            try:
                dst.write("ok " + canon(json.loads(text)) + "\n")
            except (ValueError, RecursionError):
                dst.write("err json\n")


main()
