"""The read benchmark's Python peer: `SELECT number FROM system.numbers LIMIT <rows>` read cell by
cell through python3-clickhouse-driver's native-protocol client (execute_iter, a row at a time),
uncompressed: the driver's compression needs clickhouse-cityhash, which Debian does not package.
Prints the seconds, the rows and their sum, as chbridge_read_runner does.
  driver_read.py <port> <rows> [user] [password]"""
import sys
import time

from clickhouse_driver import Client

port, rows = int(sys.argv[1]), sys.argv[2]
user = sys.argv[3] if len(sys.argv) > 3 else "default"
password = sys.argv[4] if len(sys.argv) > 4 else ""
start = time.monotonic()
client = Client("127.0.0.1", port=port, user=user, password=password, compression=False)
count = total = 0
for (value,) in client.execute_iter("SELECT number FROM system.numbers LIMIT " + rows):
    count += 1
    total += value
client.disconnect()
print(f"{time.monotonic() - start:.3f} s\t{count} rows\tsum {total}")
