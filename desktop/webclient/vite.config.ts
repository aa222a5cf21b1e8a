// The page's build: index.html and the application under src/app, bundled into dist/ (or the
// folder given by --outDir) with relative addresses only, so that every file is served by the
// desktop host's own origin. The host's `external` script is not bundled: index.html loads it
// first, as a plain script, from host/external.js, copied from the desktop host's sources.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { type Plugin, defineConfig } from "vite";

const hostScript = fileURLToPath(new URL("../fixture_content/host/external.js", import.meta.url));

function hostScriptPlugin(): Plugin {
  return {
    name: "tavrelo-host-script",
    configureServer(server) {
      server.middlewares.use("/host/external.js", (_req, res) => {
        res.setHeader("Content-Type", "application/javascript");
        res.end(readFileSync(hostScript));
      });
    },
    generateBundle() {
      this.emitFile({ type: "asset", fileName: "host/external.js", source: readFileSync(hostScript) });
    },
  };
}

export default defineConfig({
  base: "./",
  plugins: [hostScriptPlugin()],
  // Names kept through minification: an error is shown with its class's name (the page rebuilds
  // the server's exceptions as classes of their names).
  esbuild: { jsx: "automatic", keepNames: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    chunkSizeWarningLimit: 4096,
    // The parts the page's script imports at once are linked from index.html to be preloaded:
    // Chromium then fetches and parses them beside the page's script, not only after it has
    // read that script's imports (which cost the opening a round trip and the script's parse).
    // No preloading of the scripts a part loaded later needs, nor the preload polyfill (Chromium
    // preloads modules itself). The build still wraps each dynamic import in its preload helper,
    // which links the part's style sheet (the grid's) before the part runs, addressed from the
    // importing script's address.
    modulePreload: {
      polyfill: false,
      resolveDependencies: (_file, deps, { hostType }) => (hostType === "html" ? deps : []),
    },
    rollupOptions: {
      output: {
        // The page's script in parts that Chromium reads (parses) side by side as they arrive:
        // one script of the whole page took a third of a second to parse before anything ran.
        // The parts hold the protocol (its runtime and generated interfaces) and the largest
        // packages that the page loads at once; what is loaded later (the date pickers, the
        // icons' paths) stays where the build puts it.
        // Style sheets follow the parts that import them: those the page imports at once are its
        // one sheet, in the order of their imports (the application's rules after the packages'
        // they override); a part loaded later brings its own (the grid's), linked after the page's.
        // The protocol is four parts: its runtime, the generated interfaces' proxies (their
        // remote calls, built on one another, with the runtime's helpers that use them) and
        // the layouts of the interfaces' methods in two halves (a layout module imports the
        // runtime's wire types alone). Each part imports only the parts before it (proxies:
        // layouts and runtime; layouts: runtime), so the page runs every module in the order it
        // would from one part, and Chromium reads the four side by side: the generated
        // interfaces in one part took it twice as long as any other part to read.
        manualChunks(id: string, { getModuleInfo }) {
          if (/\.css($|\?)/.test(id)) return undefined;
          const generated = (m: string) => /\/src\/generated\//.test(m);
          if (/\/src\/generated\/[^/]*\.rpc\.ts$/.test(id)) return "proxies";
          if (/\/src\/generated\/qz\.[a-l][^/]*\.ts$/.test(id)) return "layouts";
          if (generated(id)) return "layouts2";
          if (/\/src\/rpc\//.test(id)) return getModuleInfo(id)?.importedIds.some(generated) ? "proxies" : "protocol";
          const name = /node_modules\/((?:@[^/]+\/)?[^/]+)/.exec(id)?.[1];
          if (name === undefined) return undefined;
          if (name === "react" || name === "react-dom" || name === "scheduler") return "react";
          if (name.startsWith("ag-grid")) return "grid";
          if (name.startsWith("@xyflow/") || name.startsWith("d3-")) return "flow";
          if (name.startsWith("dockview")) return "dock";
          return undefined;
        },
      },
    },
  },
});
