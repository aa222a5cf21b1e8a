// The web client's cell reads, timed in Chromium: the test build's program
// (`tavrelo_test_program --no-window`) on a fresh work folder, Debian's Chromium driven by
// playwright-core. The page (a page of the program's origin holding the host's `external`
// and webclient_cells_entry.ts, which bundles the web client's own modules) makes a package
// with a test-table node of R rows (five columns: R * 5 cells), runs it, and reads every row
//   blocks   through the table browser's source over the block cache, one GetValues call a
//            block of BlockSize rows (100 and 1,000), from an emptied cache;
//   getvalues  the same blocks through the generated proxy's GetValues alone, the arrays made
//            into rows directly (the wire and its decoding, without the cache's cell reads);
//   json     the same rows as JSON from the program's text socket (/ws/test-rows, the test
//            build's only), one request a block of the same size, parsed into the same rows.
// Each read is checked against the engines' generator after the clock stops. One TSV line per
// measurement on stdout: method, block_rows, cells, rows, calls, seconds (median of the warm
// runs), cells_per_s, cold_seconds (the first run).
//
//   node bench/desktop/webclient_cells.mjs [program]
//     program   the test build (default: $TAVRELO_TEST_PROGRAM, else build/test/desktop/tavrelo_test_program)
//   TAVRELO_CHROMIUM   the browser (default: chromium on PATH)
//   BENCH_CELLS        cell counts, comma-separated (default 1e3,1e4,1e5,1e6)
//   BENCH_BLOCKS       block sizes in rows (default 100,1000)
//   BENCH_REPS         warm runs per measurement (default 3)
//
// The page is not the web client's index.html: that page connects the program's one transport
// itself, and its objects are out of a script's reach; this page runs the same modules on it
// (a document the program serves, so that Chromium's local-network checks pass as for the web
// client's own).
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { bundle, findTools, finish, firstLine, launchChromium, startProgram, StartPrefix, testProgram } from "../../desktop/testing/browser_harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const Columns = 5;
const Seed = 7;

function fail(message) {
  console.error(`webclient_cells: ${message}`);
  process.exit(1);
}
const numbers = (text) => text.split(",").filter(Boolean).map((s) => Math.round(Number(s)));

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, { generated: true, missing: fail });
const cellCounts = numbers(process.env.BENCH_CELLS ?? "1e3,1e4,1e5,1e6");
const blockSizes = numbers(process.env.BENCH_BLOCKS ?? "100,1000");
const reps = Math.max(1, Number(process.env.BENCH_REPS ?? 3));

const script = await bundle(join(here, "webclient_cells_entry.ts"), "tavreloBench", { minify: true });

const run = startProgram(program, "webclient_cells");
const { child, exited } = run;

let browser;
let failed = false;
try {
  const first = await firstLine(child);
  if (!first.startsWith(StartPrefix)) throw new Error(`no start address (${JSON.stringify(first)})`);
  const address = first.slice(StartPrefix.length);
  const origin = new URL(address).origin;

  browser = await launchChromium(browserPath);
  const context = await browser.newContext();
  // The start address's launch sets the session cookie (its redirect not followed: the web
  // client's page would take the transport). The page is then one the program answers with
  // "Not Found" (a document of the program's origin and address space), given the host's
  // `external` and the bundle.
  const launch = await context.request.get(address, { maxRedirects: 0 });
  if (launch.status() !== 303) throw new Error(`the launch answered ${launch.status()}`);
  const external = await (await context.request.get(`${origin}/host/external.js`)).text();
  const page = await context.newPage();
  page.setDefaultTimeout(600000);
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(e.message));
  const blank = await page.goto(`${origin}/bench`);
  if (blank.status() !== 404) throw new Error(`the blank page answered ${blank.status()}`);
  await page.evaluate(external);
  await page.evaluate(script);
  await page.evaluate(() => tavreloBench.connect());

  const meta = {
    chromium: browser.version(),
    program,
    reps,
  };
  console.error(`webclient_cells: ${JSON.stringify(meta)}`);
  console.log(["method", "block_rows", "cells", "rows", "calls", "seconds", "cells_per_s", "cold_seconds"].join("\t"));
  for (const cells of cellCounts) {
    const rows = Math.ceil(cells / Columns);
    const count = await page.evaluate(([r, s]) => tavreloBench.prepare(r, s), [rows, Seed]);
    if (count !== rows) throw new Error(`the table has ${count} rows, not ${rows}`);
    for (const block of blockSizes) {
      for (const method of ["blocks", "getvalues", "json"]) {
        const times = [];
        let calls = 0;
        for (let i = 0; i <= reps; ++i) {
          const t = await page.evaluate(
            ([m, b]) =>
              m === "blocks" ? tavreloBench.readBlocks(b) : m === "json" ? tavreloBench.readJson(b) : tavreloBench.readGetValues(b),
            [method, block],
          );
          const wrong = await page.evaluate(() => tavreloBench.checkLast());
          if (wrong) throw new Error(`${method} ${block}: ${wrong}`);
          times.push(t.seconds);
          calls = t.calls;
        }
        const cold = times.shift();
        times.sort((a, b) => a - b);
        const median = times[Math.floor(times.length / 2)];
        const line = [method, block, rows * Columns, rows, calls, median.toPrecision(4), Math.round((rows * Columns) / median), cold.toPrecision(4)];
        console.log(line.join("\t"));
      }
    }
  }
  if (pageErrors.length > 0) throw new Error(`page errors: ${pageErrors.join("; ")}`);
  await page.evaluate(() => void external.Window.Close());
  const code = await exited;
  if (code !== 0) throw new Error(`the program ended with ${code}`);
} catch (e) {
  console.error(`webclient_cells: ${e?.stack ?? e}`);
  failed = true;
} finally {
  await finish(browser, run);
}
process.exit(failed ? 1 : 0);
