// The server's open of a large package, repeated for a profiler: the test build's program is
// started, a package of NODES nodes and LINKS links is made and saved through the server (as
// workbench_bench.mjs makes it), then the page opens and closes it TIMES times over one
// connection. The program's process id is on stderr before the openings start (wait for
// "openings start" to attach `perf record -p`); each opening's milliseconds on stdout, and on
// stderr the median, the best and the program's processor time for each opening and closing,
// and the median and best of the closings alone.
//   node bench/desktop/open_profile.mjs [program]
//   BENCH_NODES, BENCH_LINKS (default 1000 and 1500), BENCH_TIMES (default 50),
//   BENCH_PAUSE seconds waited between the package's making and the openings (default 0)
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { bundle, findTools, finish, firstLine, launchChromium, startProgram, StartPrefix, testProgram, webclient } from "../../desktop/testing/browser_harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, {
  generated: true,
  missing: (m) => {
    console.error(`open_profile: ${m}`);
    process.exit(1);
  },
});
const nodes = Number(process.env.BENCH_NODES ?? 1000);
const links = Number(process.env.BENCH_LINKS ?? 1500);
const times = Number(process.env.BENCH_TIMES ?? 50);
const pause = Number(process.env.BENCH_PAUSE ?? 0);

const script = await bundle(join(here, "workbench_entry.ts"), "tavreloBench", {
  minify: true,
  loader: { ".css": "empty" },
  nodePaths: [join(webclient, "node_modules")],
  define: { "process.env.NODE_ENV": '"production"' },
});
// The program's processor time so far (user and system, all its threads; milliseconds): less
// bent by a loaded machine than the openings' wall times.
function programCpuMs(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /, "").split(" ");
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / ClockTicks;
}
const ClockTicks = 100;
const browser = await launchChromium(browserPath);
const run = startProgram(program, "open_profile", "inherit");
let failed = false;
try {
  const first = await firstLine(run.child);
  if (!first.startsWith(StartPrefix)) throw new Error(`no start address (${JSON.stringify(first)})`);
  const address = first.slice(StartPrefix.length);
  const origin = new URL(address).origin;
  const context = await browser.newContext();
  await context.request.get(address, { maxRedirects: 0 });
  const page = await context.newPage();
  page.setDefaultTimeout(0);
  const external = await (await context.request.get(`${origin}/host/external.js`)).text();
  await page.goto(`${origin}/bench`);
  await page.evaluate(external);
  await page.evaluate(script);
  const file = join(run.work, "open_profile.tvp");
  const made = await page.evaluate(([n, l, f]) => tavreloBench.build(n, l, f), [nodes, links, file]);
  console.error(`open_profile: ${JSON.stringify(made)}; the program's process ${run.child.pid}`);
  if (pause > 0) await new Promise((r) => setTimeout(r, pause * 1000));
  // The package its making left open is closed first (that opening finds it open: untimed).
  await page.evaluate(([f]) => tavreloBench.reopen(f, 1), [file]);
  console.error("open_profile: openings start");
  const cpuBefore = programCpuMs(run.child.pid);
  const ms = await page.evaluate(([f, t]) => tavreloBench.reopen(f, t), [file, times]);
  const cpu = (programCpuMs(run.child.pid) - cpuBefore) / times;
  for (const m of ms) console.log(m.toFixed(1));
  const s = [...ms].sort((a, b) => a - b);
  const c = (await page.evaluate(() => [...tavreloBench.closeMs])).sort((a, b) => a - b);
  console.error(`open_profile: median ${s[Math.floor(s.length / 2)].toFixed(1)} ms, min ${s[0].toFixed(1)} ms, program's CPU ${cpu.toFixed(1)} ms an opening and closing; closing median ${c[Math.floor(c.length / 2)].toFixed(1)} ms, min ${c[0].toFixed(1)} ms`);
  await page.evaluate(() => void external.Window.Close());
} catch (e) {
  console.error(`open_profile: ${e?.stack ?? e}`);
  failed = true;
} finally {
  await finish(browser, run);
}
process.exit(failed ? 1 : 0);
