#!/usr/bin/env bash
# Starts and stops the database servers of the tests on loopback, each in a scratch folder that
# holds its configuration, data and logs.
#   scripts/test_servers.sh start clickhouse|postgresql|mariadb|firebird <folder>
#   scripts/test_servers.sh stop clickhouse|postgresql|mariadb|firebird <folder>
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
#
# postgresql: Debian's PostgreSQL 15 (/usr/lib/postgresql/15/bin) in <folder>/data, made by
# initdb with SCRAM-SHA-256 authentication for every connection and the superuser "tavrelo"
# (password "tavrelo-test"), started by pg_ctl on a free loopback port with its socket in the
# folder and TLS on (also on 127.0.0.2, a loopback address the server's certificate does not
# name): a scratch CA, a server certificate for 127.0.0.1 and localhost, a client
# certificate whose key is encrypted (password "tavrelo-key"), and a second CA that signed
# nothing the server shows. The database "tavrelo_cert" takes only TLS connections that show a
# client certificate of the scratch CA for the user's name (the client certificate's), besides
# the password. Run as root, the server runs as the postgres user. When it is ready,
# <folder>/server.env holds
#   POSTGRESQL_HOST, POSTGRESQL_PORT, POSTGRESQL_USER, POSTGRESQL_PASSWORD, POSTGRESQL_DATABASE,
#   POSTGRESQL_CERT_DATABASE, POSTGRESQL_CA, POSTGRESQL_OTHER_CA, POSTGRESQL_CLIENT_CERT,
#   POSTGRESQL_CLIENT_KEY, POSTGRESQL_CLIENT_KEY_PASSWORD, POSTGRESQL_VERSION
# and <folder>/server.pid the postmaster's process id. Exit code 3: PostgreSQL's server is not
# installed.
#
# mariadb: Debian's MariaDB server in <folder>/data, made by mariadb-install-db, started as
# mariadbd on a free loopback port with its own socket in the folder and TLS on (the same
# scratch PKI as PostgreSQL's; also on 127.0.0.2, which the server's certificate does not name), with the user "tavrelo" (password "tavrelo-test", every
# privilege, from 127.0.0.1 and the socket) and the database "tavrelo". Run as root, the
# server runs as the mysql user. When it is ready, <folder>/server.env holds
#   MARIADB_HOST, MARIADB_PORT, MARIADB_SOCKET, MARIADB_USER, MARIADB_PASSWORD,
#   MARIADB_DATABASE, MARIADB_CA, MARIADB_OTHER_CA, MARIADB_CLIENT_CERT, MARIADB_CLIENT_KEY,
#   MARIADB_CLIENT_KEY_PASSWORD, MARIADB_VERSION
# and <folder>/server.pid the server's process id. Exit code 3: MariaDB's server is not
# installed.
#
# firebird: Debian's Firebird 3.0 SuperServer with its own root in the folder (FIREBIRD there:
# firebird.conf with a free loopback port, databases.conf, a copy of the package's security
# database, links to the package's plugins and messages, a copy of its character sets' module)
# and its own lock folder, never the system service. The user "TAVRELO" (password
# "tavrelo-test", admin role) is made by embedded isql-fb on the copied security database
# before the server starts, and the database
# <folder>/data/tavrelo.fdb (UTF8) with a table "PEOPLE". Run as root, the server runs as the
# firebird user. When it is ready, <folder>/server.env holds
#   FIREBIRD_HOST, FIREBIRD_PORT, FIREBIRD_USER, FIREBIRD_PASSWORD, FIREBIRD_DATABASE (the
#   file), FIREBIRD_DATA (the folder the server may create databases in), FIREBIRD_ROOT,
#   FIREBIRD_VERSION
# and <folder>/server.pid the server's process id. Exit code 3: Firebird's server is not
# installed.
set -euo pipefail

usage() {
  echo "usage: $0 start|stop clickhouse|postgresql|mariadb|firebird <folder>" >&2
  exit 2
}
[[ $# == 3 ]] || usage
self="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
action="$1"
kind="$2"
folder="$3"
[[ "$kind" == clickhouse || "$kind" == postgresql || "$kind" == mariadb || "$kind" == firebird ]] ||
  usage

# Free loopback ports, asked of the kernel.
free_ports() {
  python3 - "$1" <<'EOF'
import socket, sys
socks = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    socks.append(s)
print(" ".join(str(s.getsockname()[1]) for s in socks))
EOF
}

# The scratch PKI of a server in the current folder: a CA (ca.crt), a second CA that signs
# nothing the server shows (other_ca.crt), a server certificate for 127.0.0.1 and localhost
# (server.crt, server.key) and a client certificate whose key is encrypted with the password
# "tavrelo-key" (client.crt, client.key); $1 names the CA.
make_pki() {
  local ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1)
  openssl req -x509 "${ec[@]}" -nodes -days 30 -subj "/CN=Tavrelo Test $1 CA" \
    -keyout ca.key -out ca.crt 2>/dev/null
  openssl req -x509 "${ec[@]}" -nodes -days 30 -subj "/CN=Tavrelo Test Other CA" \
    -keyout other_ca.key -out other_ca.crt 2>/dev/null
  openssl req "${ec[@]}" -nodes -subj "/CN=localhost" -keyout server.key -out server.csr 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' > server.ext
  openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 \
    -extfile server.ext -out server.crt 2>/dev/null
  openssl req "${ec[@]}" -passout pass:tavrelo-key -subj "/CN=tavrelo" -keyout client.key \
    -out client.csr 2>/dev/null
  printf 'extendedKeyUsage=clientAuth\n' > client.ext
  openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 \
    -extfile client.ext -out client.crt 2>/dev/null
  rm -f server.csr server.ext client.csr client.ext ca.srl ca.key other_ca.key
  chmod 600 server.key client.key
}

# Stops the process of <folder>/server.pid with the signal $1 (then KILL after 10 s) and
# removes the pid and environment files.
stop_pidfile() {
  local pidfile="$folder/server.pid"
  [[ -f "$pidfile" ]] || return 0
  local pid
  pid="$(cat "$pidfile")"
  if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
    kill "-$1" "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$pidfile" "$folder/server.env"
}

if [[ "$kind" == postgresql ]]; then
  pg_bin=/usr/lib/postgresql/15/bin
  as_postgres=()
  if ((EUID == 0)) && id postgres >/dev/null 2>&1; then
    as_postgres=(setpriv --reuid=postgres --regid=postgres --init-groups)
  fi
  pg_stop() {
    if [[ -f "$folder/data/postmaster.pid" ]]; then
      "${as_postgres[@]}" "$pg_bin/pg_ctl" -D "$folder/data" -m fast -w stop >/dev/null 2>&1 || true
    fi
    local pidfile="$folder/server.pid"
    if [[ -f "$pidfile" ]]; then
      local pid
      pid="$(cat "$pidfile")"
      if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
        kill -INT "$pid" 2>/dev/null || true
        for _ in $(seq 1 100); do
          kill -0 "$pid" 2>/dev/null || break
          sleep 0.1
        done
        kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
      fi
    fi
    rm -f "$pidfile" "$folder/server.env"
  }
  if [[ "$action" == stop ]]; then
    [[ -d "$folder" ]] && folder="$(cd "$folder" && pwd)" && pg_stop
    exit 0
  fi
  [[ "$action" == start ]] || usage
  if [[ ! -x "$pg_bin/initdb" || ! -x "$pg_bin/pg_ctl" || ! -x "$pg_bin/postgres" ]]; then
    echo "test_servers: PostgreSQL 15's server is not installed" >&2
    exit 3
  fi
  mkdir -p "$folder"
  folder="$(cd "$folder" && pwd)"
  pg_stop
  rm -rf "$folder/data" "$folder/log" "$folder/socket"
  mkdir -p "$folder/log" "$folder/socket"
  read -r port < <(free_ports 1)
  (
    cd "$folder"
    make_pki PostgreSQL
    printf 'tavrelo-test\n' > pwfile
    chmod 600 pwfile
  )
  if ((${#as_postgres[@]})); then
    chown -R postgres: "$folder"
    chown root: "$folder/client.key"  # read by the tests' own user
  fi
  if ! "${as_postgres[@]}" "$pg_bin/initdb" -D "$folder/data" --auth=scram-sha-256 -U tavrelo \
      --pwfile="$folder/pwfile" -E UTF8 --locale=C.UTF-8 >"$folder/log/initdb.log" 2>&1; then
    echo "test_servers: initdb failed; the end of its log:" >&2
    tail -n 20 "$folder/log/initdb.log" >&2
    exit 1
  fi
  rm -f "$folder/pwfile"
  hba="$folder/data/pg_hba.conf"
  { echo "hostssl tavrelo_cert all 127.0.0.1/32 scram-sha-256 clientcert=verify-full"
    echo "host tavrelo_cert all all reject"
    cat "$hba"; } > "$hba.new"
  mv "$hba.new" "$hba"
  ((${#as_postgres[@]})) && chown postgres: "$hba"
  if ! "${as_postgres[@]}" "$pg_bin/pg_ctl" -D "$folder/data" -l "$folder/log/server.log" -w -t 60 \
      -o "-k $folder/socket -p $port -c listen_addresses=127.0.0.1,127.0.0.2 -c ssl=on -c ssl_cert_file=$folder/server.crt -c ssl_key_file=$folder/server.key -c ssl_ca_file=$folder/ca.crt -c fsync=off -c max_connections=200" \
      start >"$folder/log/pg_ctl.log" 2>&1; then
    echo "test_servers: PostgreSQL did not start; the end of its log:" >&2
    tail -n 20 "$folder/log/server.log" "$folder/log/pg_ctl.log" >&2 2>/dev/null || true
    pg_stop
    exit 1
  fi
  head -n 1 "$folder/data/postmaster.pid" > "$folder/server.pid"
  if ! PGPASSWORD=tavrelo-test psql -X -q -h "$folder/socket" -p "$port" -U tavrelo -d postgres \
      -c "CREATE DATABASE tavrelo_cert" >"$folder/log/createdb.log" 2>&1; then
    echo "test_servers: the database tavrelo_cert was not made:" >&2
    tail -n 20 "$folder/log/createdb.log" >&2
    pg_stop
    exit 1
  fi
  version="$("$pg_bin/postgres" --version | awk '{print $3}')"
  cat > "$folder/server.env.tmp" <<EOF
POSTGRESQL_HOST=127.0.0.1
POSTGRESQL_PORT=$port
POSTGRESQL_USER=tavrelo
POSTGRESQL_PASSWORD=tavrelo-test
POSTGRESQL_DATABASE=postgres
POSTGRESQL_CERT_DATABASE=tavrelo_cert
POSTGRESQL_CA=$folder/ca.crt
POSTGRESQL_OTHER_CA=$folder/other_ca.crt
POSTGRESQL_CLIENT_CERT=$folder/client.crt
POSTGRESQL_CLIENT_KEY=$folder/client.key
POSTGRESQL_CLIENT_KEY_PASSWORD=tavrelo-key
POSTGRESQL_VERSION=$version
EOF
  mv "$folder/server.env.tmp" "$folder/server.env"
  echo "test_servers: PostgreSQL $version on 127.0.0.1:$port, pid $(cat "$folder/server.pid")"
  exit 0
fi

if [[ "$kind" == mariadb ]]; then
  if [[ "$action" == stop ]]; then
    [[ -d "$folder" ]] && folder="$(cd "$folder" && pwd)" && stop_pidfile TERM
    exit 0
  fi
  [[ "$action" == start ]] || usage
  if [[ ! -x /usr/sbin/mariadbd || ! -x /usr/bin/mariadb-install-db || ! -x /usr/bin/mariadb ]]; then
    echo "test_servers: MariaDB's server is not installed" >&2
    exit 3
  fi
  mkdir -p "$folder"
  folder="$(cd "$folder" && pwd)"
  stop_pidfile TERM
  rm -rf "$folder/data" "$folder/log" "$folder/socket"
  mkdir -p "$folder/data" "$folder/log" "$folder/socket"
  read -r port < <(free_ports 1)
  (cd "$folder" && make_pki MariaDB)
  as_mysql=()
  user_option=()
  if ((EUID == 0)) && id mysql >/dev/null 2>&1; then
    chown -R mysql: "$folder"
    chown root: "$folder/client.key"  # read by the tests' own user
    as_mysql=(setpriv --reuid=mysql --regid=mysql --init-groups)
    user_option=(--user=mysql)
  fi
  if ! "${as_mysql[@]}" mariadb-install-db --no-defaults --datadir="$folder/data" \
      --auth-root-authentication-method=socket --skip-test-db "${user_option[@]}" \
      >"$folder/log/install.log" 2>&1; then
    echo "test_servers: mariadb-install-db failed; the end of its log:" >&2
    tail -n 20 "$folder/log/install.log" >&2
    exit 1
  fi
  socket="$folder/socket/my.sock"
  (exec "${as_mysql[@]}" /usr/sbin/mariadbd --no-defaults --datadir="$folder/data" \
    --socket="$socket" --port="$port" --bind-address=127.0.0.1,127.0.0.2 \
    --pid-file="$folder/data/mariadbd.pid" --log-error="$folder/log/server.log" \
    --skip-name-resolve --innodb-buffer-pool-size=32M --max-connections=200 \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
    --ssl-ca="$folder/ca.crt" --ssl-cert="$folder/server.crt" --ssl-key="$folder/server.key" \
    </dev/null >/dev/null 2>&1) &
  echo "$!" > "$folder/server.pid"
  ready=0
  for _ in $(seq 1 300); do
    kill -0 "$(cat "$folder/server.pid")" 2>/dev/null || break
    if mariadb --no-defaults --socket="$socket" -u root -e "SELECT 1" >/dev/null 2>&1; then
      ready=1
      break
    fi
    sleep 0.1
  done
  if ((ready == 0)); then
    echo "test_servers: mariadbd did not start; the end of its log:" >&2
    tail -n 20 "$folder/log/server.log" >&2 2>/dev/null || true
    stop_pidfile TERM
    exit 1
  fi
  mariadb --no-defaults --socket="$socket" -u root <<'EOF'
CREATE USER 'tavrelo'@'127.0.0.1' IDENTIFIED BY 'tavrelo-test';
CREATE USER 'tavrelo'@'localhost' IDENTIFIED BY 'tavrelo-test';
GRANT ALL PRIVILEGES ON *.* TO 'tavrelo'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO 'tavrelo'@'localhost' WITH GRANT OPTION;
CREATE DATABASE tavrelo;
EOF
  version="$(mariadb --no-defaults --socket="$socket" -u root -N -e "SELECT VERSION()")"
  cat > "$folder/server.env.tmp" <<EOF
MARIADB_HOST=127.0.0.1
MARIADB_PORT=$port
MARIADB_SOCKET=$socket
MARIADB_USER=tavrelo
MARIADB_PASSWORD=tavrelo-test
MARIADB_DATABASE=tavrelo
MARIADB_CA=$folder/ca.crt
MARIADB_OTHER_CA=$folder/other_ca.crt
MARIADB_CLIENT_CERT=$folder/client.crt
MARIADB_CLIENT_KEY=$folder/client.key
MARIADB_CLIENT_KEY_PASSWORD=tavrelo-key
MARIADB_VERSION=$version
EOF
  mv "$folder/server.env.tmp" "$folder/server.env"
  echo "test_servers: MariaDB $version on 127.0.0.1:$port, pid $(cat "$folder/server.pid")"
  exit 0
fi

if [[ "$kind" == firebird ]]; then
  fb_lib=/usr/lib/x86_64-linux-gnu/firebird/3.0
  if [[ "$action" == stop ]]; then
    [[ -d "$folder" ]] && folder="$(cd "$folder" && pwd)" && stop_pidfile TERM
    exit 0
  fi
  [[ "$action" == start ]] || usage
  if [[ ! -x /usr/sbin/firebird || ! -x /usr/bin/isql-fb || ! -d "$fb_lib/plugins" ||
        ! -f /var/lib/firebird/3.0/system/security3.fdb ]]; then
    echo "test_servers: Firebird's server is not installed" >&2
    exit 3
  fi
  mkdir -p "$folder"
  folder="$(cd "$folder" && pwd)"
  stop_pidfile TERM
  rm -rf "$folder/data" "$folder/log" "$folder/lock" "$folder/root"
  mkdir -p "$folder/data" "$folder/log" "$folder/lock" "$folder/root"
  read -r port < <(free_ports 1)
  fb_root="$folder/root"
  for entry in plugins UDF firebird.msg; do ln -s "$fb_lib/$entry" "$fb_root/$entry"; done
  # The optional character sets' module is a copy: the engine does not load it through a link
  # (WIN1251, DOS866 ... are then "not defined").
  mkdir "$fb_root/intl"
  cp "$fb_lib/intl/libfbintl.so" "$fb_root/intl/"
  cp /etc/firebird/3.0/fbintl.conf "$fb_root/intl/fbintl.conf"
  cp /etc/firebird/3.0/plugins.conf /etc/firebird/3.0/fbintl.conf "$fb_root/"
  cp /var/lib/firebird/3.0/system/security3.fdb "$fb_root/security3.fdb"
  cat > "$fb_root/firebird.conf" <<EOF
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
ServerMode = Super
SecurityDatabase = $fb_root/security3.fdb
DatabaseAccess = Full
UdfAccess = None
IpcName = tavrelo_firebird_$port
EOF
  cat > "$fb_root/databases.conf" <<EOF
security.db = $fb_root/security3.fdb
{
	RemoteAccess = false
}
EOF
  as_firebird=()
  if ((EUID == 0)) && id firebird >/dev/null 2>&1; then
    chown -R firebird: "$folder"
    as_firebird=(setpriv --reuid=firebird --regid=firebird --init-groups)
  fi
  if ((${#as_firebird[@]})) && ! "${as_firebird[@]}" test -w "$folder/data"; then
    echo "test_servers: $folder cannot be reached by the firebird user (a parent folder's mode)" >&2
    exit 1
  fi
  fb_env=(env "FIREBIRD=$fb_root" "FIREBIRD_LOCK=$folder/lock" "FIREBIRD_TMP=$folder/lock")
  # The test user, made on the copy by the embedded engine (the server is not running yet).
  printf "CREATE USER TAVRELO PASSWORD 'tavrelo-test' GRANT ADMIN ROLE;\nCOMMIT;\n" \
    > "$folder/log/user.sql"
  if ! "${fb_env[@]}" "${as_firebird[@]}" isql-fb -q -user SYSDBA -i "$folder/log/user.sql" \
      "$fb_root/security3.fdb" >"$folder/log/user.log" 2>&1; then
    echo "test_servers: the Firebird test user was not made:" >&2
    tail -n 20 "$folder/log/user.log" >&2
    exit 1
  fi
  (cd "$folder" && exec "${fb_env[@]}" "${as_firebird[@]}" /usr/sbin/firebird \
    </dev/null >"$folder/log/server.log" 2>&1) &
  echo "$!" > "$folder/server.pid"
  database="$folder/data/tavrelo.fdb"
  cat > "$folder/log/create.sql" <<EOF
CREATE DATABASE '127.0.0.1/$port:$database' USER 'TAVRELO' PASSWORD 'tavrelo-test'
  ROLE 'RDB\$ADMIN' DEFAULT CHARACTER SET UTF8;
CREATE TABLE PEOPLE (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40));
INSERT INTO PEOPLE VALUES (1, 'Ann');
COMMIT;
EOF
  ready=0
  for _ in $(seq 1 100); do
    kill -0 "$(cat "$folder/server.pid")" 2>/dev/null || break
    if FIREBIRD_LOCK="$folder/lock" isql-fb -q -i "$folder/log/create.sql" \
        >"$folder/log/create.log" 2>&1; then
      ready=1
      break
    fi
    sleep 0.1
  done
  if ((ready == 0)); then
    echo "test_servers: Firebird did not start; the end of its logs:" >&2
    tail -n 20 "$folder/log/server.log" "$folder/log/create.log" "$fb_root/firebird.log" >&2 \
      2>/dev/null || true
    stop_pidfile TERM
    exit 1
  fi
  version="$(dpkg-query -W -f='${Version}' firebird3.0-server 2>/dev/null | cut -d. -f1-3)"
  cat > "$folder/server.env.tmp" <<EOF
FIREBIRD_HOST=127.0.0.1
FIREBIRD_PORT=$port
FIREBIRD_USER=TAVRELO
FIREBIRD_PASSWORD=tavrelo-test
FIREBIRD_DATABASE=$database
FIREBIRD_DATA=$folder/data
FIREBIRD_ROOT=$fb_root
FIREBIRD_VERSION=$version
EOF
  mv "$folder/server.env.tmp" "$folder/server.env"
  echo "test_servers: Firebird $version on 127.0.0.1:$port, pid $(cat "$folder/server.pid")"
  exit 0
fi

server_bin="$(command -v clickhouse-server || true)"
[[ -n "$server_bin" ]] || server_bin=/usr/sbin/clickhouse-server
client_bin="$(command -v clickhouse-client || true)"
[[ -n "$client_bin" ]] || client_bin=/usr/bin/clickhouse-client

stop_server() { stop_pidfile TERM; }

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

read -r tcp_port tls_port http_port < <(free_ports 3)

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
  # A free port can be taken by another process between its choice and the server's bind (tests
  # start servers side by side): a server that found a port taken starts again on new ones.
  retry="${TEST_SERVERS_PORT_RETRY:-0}"
  if ((retry < 3)) && grep -qs "Address already in use" "$folder/log/server.err.log"; then
    echo "test_servers: a port of clickhouse-server was taken meanwhile: starting it on new ones" >&2
    stop_server
    TEST_SERVERS_PORT_RETRY=$((retry + 1)) exec "$self" start clickhouse "$folder"
  fi
  echo "test_servers: clickhouse-server did not start; the end of its log:" >&2
  tail -n 20 "$folder/log/server.err.log" "$folder/log/stdout.log" >&2 2>/dev/null || true
  stop_server
  exit 1
fi

# Debian's build serves TLS on tcp_port_secure; a build without it (or a certificate it refused)
# leaves the port closed, and only the TLS tests fail: say so here, where the cause shows.
tls_ok=0
for _ in $(seq 1 20); do
  if timeout 10 openssl s_client -connect "127.0.0.1:$tls_port" -servername localhost \
      -CAfile "$folder/ca.crt" -verify_return_error </dev/null >/dev/null 2>&1; then
    tls_ok=1
    break
  fi
  sleep 0.1
done
if ((tls_ok == 0)); then
  echo "test_servers: clickhouse-server $version serves no TLS on its secure port $tls_port" \
    "(tcp_port_secure): the TLS tests will fail; the TLS lines of its log:" >&2
  grep -i -E "ssl|tls|secure|certificate" "$folder/log/server.err.log" 2>/dev/null | tail -n 10 >&2 || true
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
