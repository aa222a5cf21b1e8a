#!/usr/bin/env bash
# Starts and stops the database servers of the tests on loopback, each in a scratch folder that
# holds its configuration, data and logs.
#   scripts/test_servers.sh start clickhouse <folder>
#   scripts/test_servers.sh stop clickhouse <folder>
#
# clickhouse: Debian's clickhouse-server with a scratch config.xml and users.xml, on free
# loopback ports: the native port, the TLS native port (a certificate of a scratch CA for
# 127.0.0.1 and localhost) and the HTTP port. Users: "default" without a password and
# "tavrelo" with the password "tavrelo-test", whose profile turns on what this server version
# keeps behind settings (LowCardinality columns). Run as root, the server runs as the
# clickhouse user. When the server is ready, <folder>/server.env holds
#   CLICKHOUSE_PORT, CLICKHOUSE_TLS_PORT, CLICKHOUSE_HTTP_PORT, CLICKHOUSE_USER,
#   CLICKHOUSE_PASSWORD, CLICKHOUSE_CA (the CA's certificate file), CLICKHOUSE_VERSION
# and <folder>/server.pid the server's process id. Exit code 3: clickhouse-server is not
# installed (the tests skip); any other failure: 1, with the end of the server's log.
set -euo pipefail

usage() {
  echo "usage: $0 start|stop clickhouse <folder>" >&2
  exit 2
}
[[ $# == 3 ]] || usage
action="$1"
kind="$2"
folder="$3"
[[ "$kind" == clickhouse ]] || usage

server_bin="$(command -v clickhouse-server || true)"
[[ -n "$server_bin" ]] || server_bin=/usr/sbin/clickhouse-server
client_bin="$(command -v clickhouse-client || true)"
[[ -n "$client_bin" ]] || client_bin=/usr/bin/clickhouse-client

stop_server() {
  local pidfile="$folder/server.pid"
  [[ -f "$pidfile" ]] || return 0
  local pid
  pid="$(cat "$pidfile")"
  if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$pidfile" "$folder/server.env"
}

if [[ "$action" == stop ]]; then
  stop_server
  exit 0
fi
[[ "$action" == start ]] || usage

if [[ ! -x "$server_bin" || ! -x "$client_bin" ]]; then
  echo "test_servers: clickhouse-server or clickhouse-client is not installed" >&2
  exit 3
fi

mkdir -p "$folder"
folder="$(cd "$folder" && pwd)"
stop_server
rm -rf "$folder/data" "$folder/tmp" "$folder/log" "$folder/user_files" "$folder/format_schemas"
mkdir -p "$folder/data" "$folder/tmp" "$folder/log" "$folder/user_files" "$folder/format_schemas"

# Free loopback ports, asked of the kernel.
read -r tcp_port tls_port http_port < <(python3 - <<'EOF'
import socket
socks = []
for _ in range(3):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    socks.append(s)
print(" ".join(str(s.getsockname()[1]) for s in socks))
EOF
)

# A scratch CA and a server certificate for 127.0.0.1 and localhost.
(
  cd "$folder"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 \
    -subj "/CN=Tavrelo Test ClickHouse CA" -keyout ca.key -out ca.crt 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -subj "/CN=localhost" -keyout server.key -out server.csr 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' > server.ext
  openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 \
    -extfile server.ext -out server.crt 2>/dev/null
  rm -f server.csr server.ext ca.srl
)

cat > "$folder/config.xml" <<EOF
<?xml version="1.0"?>
<yandex>
    <logger>
        <level>information</level>
        <log>$folder/log/server.log</log>
        <errorlog>$folder/log/server.err.log</errorlog>
        <size>50M</size>
        <count>2</count>
    </logger>
    <listen_host>127.0.0.1</listen_host>
    <tcp_port>$tcp_port</tcp_port>
    <tcp_port_secure>$tls_port</tcp_port_secure>
    <http_port>$http_port</http_port>
    <openSSL>
        <server>
            <certificateFile>$folder/server.crt</certificateFile>
            <privateKeyFile>$folder/server.key</privateKeyFile>
            <verificationMode>none</verificationMode>
            <loadDefaultCAFile>false</loadDefaultCAFile>
            <cacheSessions>true</cacheSessions>
            <disableProtocols>sslv2,sslv3</disableProtocols>
            <preferServerCiphers>true</preferServerCiphers>
        </server>
    </openSSL>
    <max_connections>256</max_connections>
    <keep_alive_timeout>3</keep_alive_timeout>
    <max_concurrent_queries>100</max_concurrent_queries>
    <uncompressed_cache_size>67108864</uncompressed_cache_size>
    <mark_cache_size>67108864</mark_cache_size>
    <path>$folder/data/</path>
    <tmp_path>$folder/tmp/</tmp_path>
    <user_files_path>$folder/user_files/</user_files_path>
    <format_schema_path>$folder/format_schemas/</format_schema_path>
    <users_config>$folder/users.xml</users_config>
    <default_profile>default</default_profile>
    <default_database>default</default_database>
    <timezone>UTC</timezone>
    <mlock_executable>false</mlock_executable>
    <builtin_dictionaries_reload_interval>3600</builtin_dictionaries_reload_interval>
    <max_session_timeout>3600</max_session_timeout>
    <default_session_timeout>60</default_session_timeout>
</yandex>
EOF

cat > "$folder/users.xml" <<'EOF'
<?xml version="1.0"?>
<yandex>
    <profiles>
        <default>
            <max_memory_usage>4000000000</max_memory_usage>
            <allow_experimental_low_cardinality_type>1</allow_experimental_low_cardinality_type>
        </default>
    </profiles>
    <users>
        <default>
            <password></password>
            <networks><ip>127.0.0.1</ip><ip>::1</ip></networks>
            <profile>default</profile>
            <quota>default</quota>
        </default>
        <tavrelo>
            <password>tavrelo-test</password>
            <networks><ip>127.0.0.1</ip><ip>::1</ip></networks>
            <profile>default</profile>
            <quota>default</quota>
        </tavrelo>
    </users>
    <quotas>
        <default>
            <interval>
                <duration>3600</duration>
                <queries>0</queries>
                <errors>0</errors>
                <result_rows>0</result_rows>
                <read_rows>0</read_rows>
                <execution_time>0</execution_time>
            </interval>
        </default>
    </quotas>
</yandex>
EOF

launch=("$server_bin" "--config-file=$folder/config.xml")
if ((EUID == 0)) && id clickhouse >/dev/null 2>&1; then
  chown -R clickhouse: "$folder"
  launch=(setpriv --reuid=clickhouse --regid=clickhouse --init-groups "${launch[@]}")
fi
(cd "$folder" && exec "${launch[@]}" >"$folder/log/stdout.log" 2>&1 </dev/null) &
pid=$!
echo "$pid" > "$folder/server.pid"

ready=0
for _ in $(seq 1 300); do
  if ! kill -0 "$pid" 2>/dev/null; then
    break
  fi
  if version="$("$client_bin" --host 127.0.0.1 --port "$tcp_port" --query "SELECT version()" 2>/dev/null)"; then
    ready=1
    break
  fi
  sleep 0.1
done
if ((ready == 0)); then
  echo "test_servers: clickhouse-server did not start; the end of its log:" >&2
  tail -n 20 "$folder/log/server.err.log" "$folder/log/stdout.log" >&2 2>/dev/null || true
  stop_server
  exit 1
fi

cat > "$folder/server.env.tmp" <<EOF
CLICKHOUSE_PORT=$tcp_port
CLICKHOUSE_TLS_PORT=$tls_port
CLICKHOUSE_HTTP_PORT=$http_port
CLICKHOUSE_USER=tavrelo
CLICKHOUSE_PASSWORD=tavrelo-test
CLICKHOUSE_CA=$folder/ca.crt
CLICKHOUSE_VERSION=$version
EOF
mv "$folder/server.env.tmp" "$folder/server.env"
echo "test_servers: clickhouse-server $version on 127.0.0.1:$tcp_port (TLS $tls_port), pid $pid"
