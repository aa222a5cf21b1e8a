#!/usr/bin/env python3
"""10,000 keep-alive GETs with one requests.Session (the peer of the REST node benchmark);
prints requests per second.

    python3 bench/rest/requests_session.py http://127.0.0.1:8089/get [count]
"""
import sys
import time

import requests


def main():
    url = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    with requests.Session() as session:
        session.get(url, params={"row": 0}).raise_for_status()  # connection set up
        start = time.perf_counter()
        for row in range(count):
            r = session.get(url, params={"row": row})
            r.raise_for_status()
            r.text
        elapsed = time.perf_counter() - start
    print(f"requests {requests.__version__} Session: {count} GETs in {elapsed:.3f} s, "
          f"{count / elapsed:.0f} requests/s")


if __name__ == "__main__":
    main()
