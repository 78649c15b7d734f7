"""Prints the digest of a saved user record, computed with hashlib and datetime.isoformat.

Usage: user_digest.py USERNAME ISO_DATE LEVEL LEVEL_NAME DISPLAY FAMILY EMAIL TB BV DOC REFRESH
(the flags as 0 or 1).
"""
import datetime
import hashlib
import sys


def main():
    (username, date, level, level_name, display, family, email, tb, bv, doc,
     refresh) = sys.argv[1:]
    activation = datetime.datetime.fromisoformat(date)
    flag = lambda v: str(v == "1")  # "True" or "False"
    text = "".join([
        username, activation.isoformat(" "), level, "UserType.NORMAL", display, family, email,
        str(False), level, level_name, flag(tb), flag(bv), refresh, flag(doc),
    ])
    print(hashlib.sha256(text.encode("utf-8")).hexdigest())


if __name__ == "__main__":
    main()
