#!/usr/bin/env bash
# Installs what is missing, builds everything with ASan+UBSan and -Werror and
# runs every test, then type-checks the web client and runs its tests (vitest), then the
# end-to-end test in a headless browser (Playwright).
# Exits non-zero on any build failure, test failure or sanitizer report.
#   scripts/test.sh release   instead: builds the tests without sanitizers (RelWithDebInfo,
#                             -Werror, build/testrel) and runs ctest there, so that no test
#                             leans on the sanitizers' allocator or checks
#   TEST_TIMEOUT=<s>     per-test timeout (default 300)
#   TAVRELO_NO_BENCH=1   skip the Release build of the benchmarks
#   TAVRELO_IDL_FROZEN=1 fail when an interface description needs a change of the id lock
#                        file (as in CI, where CI=true does the same)
#   TAVRELO_SKIP_MISSING_SERVERS=1  the end-to-end runs against a database server skip when
#                        that server is not installed (by default they fail)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
mode="${1:-}"
if [[ -n $mode && $mode != release ]]; then
  echo "usage: $0 [release]" >&2
  exit 2
fi

"$root/scripts/setup.sh"

# Each phase says how long it took, so a slow run shows where its time went.
phase_start=$SECONDS
phase_done() {
  echo "test: $1 took $((SECONDS - phase_start)) s"
  phase_start=$SECONDS
}
phase_done setup

# ctest in a build folder; on failure a short digest of the first failures last, where a
# truncated log still shows it.
run_ctest() {
  cd "$1"
  local rc=0
  ctest --output-on-failure --no-tests=error -j"$jobs" --timeout "${TEST_TIMEOUT:-300}" || rc=$?
  if [[ $rc != 0 ]]; then
    echo "---- first failures ----"
    grep -h -A8 -E ": Failure$|runtime error:|ERROR: (Address|Leak)Sanitizer" \
      Testing/Temporary/LastTest.log 2>/dev/null | cut -c1-160 | head -24 || true
    exit "$rc"
  fi
}

if [[ $mode == release ]]; then
  "$root/scripts/build.sh" testrel
  run_ctest "$root/build/testrel"
  exit 0
fi

# Formatting first: it needs no build and fails fast.
"$root/scripts/check_format.sh"
phase_done "format check"

# Any sanitizer report aborts the process, so the test fails. intercept_tls_get_addr=0: the
# runtime of GCC 12 takes a thread-local block of a library loaded at run time (the ClickHouse
# bridge, ODBC drivers) whose address falls at a certain offset in its page for a block of
# older glibc's layout and reads the words before it, and the leak check's tracer then dies
# with "Tracer caught signal 11" after a test has passed (seen at random); without the
# interception those blocks are still found through their threads.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:print_stacktrace=1:strict_init_order=1:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="print_suppressions=0:suppressions=$root/scripts/lsan.supp"

"$root/scripts/build.sh" test
phase_done build

# The scratch PostgreSQL server (scripts/test_servers.sh) for the tests and the end-to-end runs
# of this run, on a free loopback port, stopped when the script ends; the tests find it through
# TAVRELO_POSTGRESQL_SERVER. Exit code 3 (not installed) leaves it out: the tests skip then,
# except under CI, where they fail.
pg_server="$root/build/test/servers/postgresql"
pg_rc=0
"$root/scripts/test_servers.sh" start postgresql "$pg_server" || pg_rc=$?
if [[ $pg_rc == 0 ]]; then
  trap '"$root/scripts/test_servers.sh" stop postgresql "$pg_server" || true' EXIT
  export TAVRELO_POSTGRESQL_SERVER="$pg_server"
elif [[ $pg_rc != 3 ]]; then
  exit "$pg_rc"
fi

# The scratch MariaDB server the same way (TAVRELO_MARIADB_SERVER).
my_server="$root/build/test/servers/mariadb"
my_rc=0
"$root/scripts/test_servers.sh" start mariadb "$my_server" || my_rc=$?
if [[ $my_rc == 0 ]]; then
  trap '"$root/scripts/test_servers.sh" stop mariadb "$my_server" || true; "$root/scripts/test_servers.sh" stop postgresql "$pg_server" || true' EXIT
  export TAVRELO_MARIADB_SERVER="$my_server"
elif [[ $my_rc != 3 ]]; then
  exit "$my_rc"
fi

# The scratch Firebird server the same way (TAVRELO_FIREBIRD_SERVER).
fb_server="$root/build/test/servers/firebird"
fb_rc=0
"$root/scripts/test_servers.sh" start firebird "$fb_server" || fb_rc=$?
if [[ $fb_rc == 0 ]]; then
  trap '"$root/scripts/test_servers.sh" stop firebird "$fb_server" || true; "$root/scripts/test_servers.sh" stop mariadb "$my_server" || true; "$root/scripts/test_servers.sh" stop postgresql "$pg_server" || true' EXIT
  export TAVRELO_FIREBIRD_SERVER="$fb_server"
elif [[ $fb_rc != 3 ]]; then
  exit "$fb_rc"
fi

phase_done "test servers"
run_ctest "$root/build/test"
phase_done ctest

# The web client: its generated modules, the type check and the unit tests (a few seconds).
"$root/scripts/test_webclient.sh"
phase_done "web client checks"

# End to end in a headless browser: playwright-core drives Debian's chromium against the test
# build of the program. Each run starts its own program on free loopback ports in its own work
# folder, so they run side by side (TAVRELO_E2E_JOBS at once; by default four on 16 or more
# cores, two on 8 or more, else one); each run's output goes to build/test/e2e_logs/<name>.log,
# and a failed run's log is printed at the end.
if ((jobs >= 16)); then
  e2e_default=4
elif ((jobs >= 8)); then
  e2e_default=2
else
  e2e_default=1
fi
e2e_jobs="${TAVRELO_E2E_JOBS:-$e2e_default}"
e2e_logs="$root/build/test/e2e_logs"
rm -rf "$e2e_logs"
mkdir -p "$e2e_logs"
e2e_pids=()
e2e_names=()
e2e() {  # e2e <script> <program>
  local name
  name="$(basename "$1" .mjs)"
  while (($(jobs -rp | wc -l) >= e2e_jobs)); do wait -n || true; done
  node "$root/desktop/testing/$1" "$2" >"$e2e_logs/$name.log" 2>&1 &
  e2e_pids+=("$!")
  e2e_names+=("$name")
}
# The stand-in page (skipped where chromium is missing).
e2e page_e2e.mjs "$root/build/test/desktop/tavrelo_fixture_page"
# The web client itself against the program's test build (its test-table node); a failed step
# leaves a screenshot in build/test/webclient_e2e/.
e2e webclient_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# Runs from the web client: a change under way, a command's results and output, each failed
# node's own error, unreadable settings and a 30 s run (screenshots in build/test/webclient_run_e2e/).
e2e webclient_run_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# The property inspector, the property editors (a number's arrows among them) and the wizards
# (screenshots in build/test/webclient_wizards_e2e/).
e2e webclient_wizards_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# Editing: palette search and drop, the console, quick access over a restart, copy and paste,
# undo and redo, the progress form (screenshots in build/test/webclient_edit_e2e/).
e2e webclient_edit_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# The workbench: the panels' tab icons, the road from the palette's search to a saved package,
# no overlapping controls at 1280x800 and 1920x1080, and the lock form
# (build/test/webclient_workbench_e2e/).
e2e webclient_workbench_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# What the user settings keep over restarts: the home page's news and new-version banner from a
# web service of the run (closed, it stays closed; the service gone, no error), the favourite
# star, a floated console and a moved inspector (build/test/webclient_home_e2e/).
e2e webclient_home_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# The node and connection editors with the product's kinds: a loop edited and run, a REST
# service and request edited and run against a loopback server, the program execution node's
# trust, every setting found again after a reopen (editor screenshots kept in
# build/test/webclient_editors_e2e/ when a step fails).
e2e webclient_editors_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# The text file nodes: the import's and the export's editors (the file from the open dialog,
# the format and columns suggested, both previews, a run browsed, an export in 1251 compared
# byte for byte), settings in the inspector, a missing file, the export kept with the package,
# an unconnected file connection (screenshots in build/test/text_files_e2e/).
e2e text_files_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# The SQLite connection added to the module's connections and set in its editor: a refused
# path, a new encrypted file tested through the page's login prompt (cancelled, then answered),
# the tables made in it listed, the connection dragged onto the workflow as a reference node,
# the package saved without the password and opened again (screenshots in build/test/database_e2e/).
e2e database_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# The native data file nodes: the Test Table exported as LZ4 with checksums, imported in a second
# package with the same cells, a CSV picked as .tvd and a damaged block (build/test/native_files_e2e/).
e2e native_files_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# The PostgreSQL connection from the page against the scratch server: the server form, the
# password, SSL "Verify Full" with the CA from the package's storage, Test, the tables listed, the
# package saved and reopened without the password in its bytes, a wrong password's server text
# (screenshots in build/test/postgresql_e2e/).
e2e postgresql_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# The MySQL connection against the scratch MariaDB server the same way (screenshots in
# build/test/mariadb_e2e/).
e2e mariadb_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# The ODBC connection on a scratch ODBC configuration (ODBCSYSINI, the SQLite3 ODBC driver): the
# data source from the drop-down, Test, its tables, an unknown driver's text, a connection string
# whose relative Database lies in the package's folder, saved and reopened; the Oracle kind's
# Test without an Oracle client (and in Direct mode), the MS SQL kind's through FreeTDS's driver
# to a closed loopback port (screenshots in build/test/odbc_e2e/).
e2e odbc_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# The BigQuery connection's editor (no BigQuery ODBC driver on Linux): an invalid data set's and
# a .P12 key without e-mail's texts, the missing driver's message, a refresh token saved and
# reopened, never in clear in the package (screenshots in build/test/bigquery_e2e/).
e2e bigquery_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# The Firebird connection against the scratch Firebird server by the path form (screenshots in
# build/test/firebird_e2e/).
e2e firebird_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# The ClickHouse connection from the page against the scratch server: its editor, its Test with
# the server's name, version and tables, and its errors (screenshots in build/test/clickhouse_e2e/).
e2e clickhouse_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# The 1C:Enterprise connection on the platform library's test double: its editor with the
# configured infobases, Test and its errors, the package saved without the password in clear
# and opened again (screenshots in build/test/onec_e2e/).
e2e onec_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# Every node kind the page offers, added, selected, run alone, undone and deleted, and a
# connection at work (desktop/testing/palette_sweep.mjs; screenshots in build/test/palette_sweep/).
e2e palette_sweep.mjs "$root/build/test/desktop/tavrelo_test_program"
# The table view: a 10,000,000-row Test Table's output opened from the canvas as the module's
# table view, scrolled to its last row in a bounded number of page requests, kept and opened
# again after a save and a reopen (screenshots in build/test/table_view_e2e/).
e2e table_view_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# "Show output" and the module's table view: the same view node each time, its sort, filter and
# format kept through a save and a reopen, the table not run for its view, and "Clear filter"
# after a filter whose column went (screenshots in build/test/show_output_e2e/).
e2e show_output_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# The data tree view: a Test Tree's output opened from the canvas as the module's data tree
# view, its records opened into their values and repeated records, kept and opened again after
# a save and a reopen; the view chosen in the navigation tree added to the package's reports
# and opened from its report, before and after a reopen; a sorted table view of a million
# imported rows opened from the navigation tree, Close package asked while its run sorts
# (screenshots in build/test/views_e2e/).
e2e views_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# The table view's drill-down: selected rows of a Test Table's table view shown in the panel's
# table view and form, the statistics kind's error as the server gives it (screenshots in
# build/test/detailing_e2e/).
e2e detailing_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# The transformation row nodes linked to a table, run and browsed, their settings' refusals and
# run errors as the server gives them (screenshots in build/test/transform_e2e/).
e2e transform_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# The partition node: a Text File import of 100 rows split 70/30 in the node's editor, its three
# outputs browsed, the same rows after the package is saved, reopened and run again
# (screenshots in build/test/partition_e2e/).
e2e partition_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# The replace node's editor: a column replaced by a pair and a rule, run, browsed, saved and
# reopened; duplicated pairs fail the run and are marked (screenshots in build/test/replace_e2e/).
e2e replace_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# Replace on two imported files: a city by a pair and a rule, a country code from the second
# file with its region beside it; kept over a reopen; the substitution input relinked to a
# one-column table (its message) and to a table of other columns (chosen in the editor, run);
# Replace (variables) on the system variables seen through Variables to Table
# (build/test/replace_files_e2e/).
e2e replace_files_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# Nodes composed into a supernode from the canvas's selection: the supernode in their place,
# its editor listing them in its inner workflow, undo and redo (build/test/supernode_e2e/).
e2e supernode_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# The grouping, sampling and lag editors on an imported file: a dimension and a fact's Sum,
# Count and List, a random 10 % with the node's live count, a lag of one row each way, a fact
# without a function refused at run, the same rows after a reopen (build/test/group_sample_e2e/).
e2e group_sample_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# The join editor on two imported files: a left join keyed Id - Id picked from the offered
# columns, its rows browsed; a Union of four inputs and an Enrich Data of two guides linked in their
# editors, an input removed; a Column Union cut to the shorter input in its editor; the links and
# rows kept over a reopen; the system variables of a Workflow Variables node joined to the Column
# Union through a variables input added in its editor (build/test/join_e2e/).
e2e join_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# A Union losing its inputs on the canvas: the Join's and the Union's shared prefix settings, a
# joined input's link taken away (the table shown as not linked, its stored column missing, the
# main rows alone), the main import deleted ("No active inputs"; the stored link listed and
# removed), linked again (build/test/union_inputs_e2e/).
e2e union_inputs_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# The condition editor on an imported file: a Table input port, a branch added and its
# condition set in the same run of the editor; the run takes the branch, then "Otherwise"; a relation the field does not allow is
# refused with the node's text; kept over a reopen (build/test/condition_e2e/).
e2e condition_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# The loop editor's groups on an imported file: a Loop runs a Sort once per Key, the group
# port and column chosen in the editor; each row with its group's identifier; kept over a
# reopen; the module's kinds in the navigation; a mapped pair of variables chosen in the
# editor, run, read back and kept over a reopen; the loop's refusals of a run (a post-condition
# loop in parallel, without a condition variable, a string mapped to an integer) shown with
# their texts (build/test/loop_e2e/).
e2e loop_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# The variables union and variables-to-table editors: system variables on both union inputs (the
# second's names numbered), the rows form run and browsed, the same rows after a reopen, a third
# union input added and kept; a Text File import aggregated by Table to Variables (a column
# without functions refused by the check, List, Sum and Median), its variables as rows before and
# after a reopen, two such nodes united with the shared name numbered (screenshots in
# build/test/conversion_e2e/).
e2e conversion_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# The data-tree conversion nodes: a Text File import written into a tree by Table to Tree (the
# template built in its editor) and laid out as rows again by Tree to Table (the nodes selected
# in its editor), the input's rows back before and after a reopen; the run refused without a
# selection and with a repeated index, each with its message (screenshots in build/test/tree_e2e/).
e2e tree_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# The wizards' conditions step on a row filter: relations by type, a period's text, a refused
# condition's server text under its row, a taken condition run and browsed
# (screenshots in build/test/conditions_e2e/).
e2e conditions_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# The Sort and Row Filter editors on a Text File import: two keys (one descending), a refused
# buffer depth, a condition with its preview cut by the scan limit, both outputs browsed, the
# package saved and reopened (screenshots in build/test/sort_filter_e2e/).
e2e sort_filter_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# The Row Filter's conditions on a Text File import: a list, a period of the last days and a
# comparison joined AND/OR, both outputs browsed, kept over a save and a reopen (screenshots in
# build/test/row_filter_conditions_e2e/).
e2e row_filter_conditions_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# The Reference Node's editor: the node it refers to chosen, its port mirrored and run, found
# again after the package is saved and reopened, dropped with "(none)"
# (screenshots in build/test/reference_node_e2e/).
e2e reference_node_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# Bindings of settings to variables: a Test Table's setting bound from the inspector and from
# its editor to a variable of a Workflow Variables node, cleared, found again after the package
# is saved and reopened (screenshots in build/test/bindings_e2e/).
e2e bindings_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# A program's output in the console: a Program Execution node's lines with its name and time
# beside a Loop's error, the kinds' toggles, no line repeated by a run that does not run the node
# again (screenshots in build/test/console_output_e2e/).
e2e console_output_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"
# A module's connections list: its canvas opened from the navigation tree with the connection
# kinds only, a REST Service added, listed, edited, found again after the package is saved and
# reopened (screenshots in build/test/connections_list_e2e/).
e2e connections_list_e2e.mjs "$root/build/test/desktop/tavrelo_test_program"

e2e_failed=0
for i in "${!e2e_pids[@]}"; do
  if wait "${e2e_pids[$i]}"; then
    echo "e2e: ${e2e_names[$i]}: $(tail -n 1 "$e2e_logs/${e2e_names[$i]}.log")"
  else
    echo "---- e2e: ${e2e_names[$i]} failed ----"
    cat "$e2e_logs/${e2e_names[$i]}.log"
    e2e_failed=1
  fi
done
((e2e_failed == 0)) || exit 1
phase_done "end-to-end runs ($e2e_jobs at once)"

# The benchmarks are only compiled here (Release), never run.
if [[ "${TAVRELO_NO_BENCH:-0}" != 1 ]] && \
   find "$root" \( -path "$root/build*" -o -name node_modules -o -name .git \) -prune -o -name '*_bench.cpp' -print -quit | grep -q .; then
  "$root/scripts/build.sh" bench benchmarks
  phase_done "benchmarks build"
fi
