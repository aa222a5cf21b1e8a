// A node kind's icon on the canvas: Blueprint's 16-pixel icon, its paths drawn as Blueprint's
// Icon draws them, in an SVG element without Blueprint's wrapping one (a canvas of a thousand
// nodes draws and pans faster for each element fewer), with each icon's paths loaded once for
// all the nodes that show it: Blueprint's Icon loads them in an effect of every icon shown and
// draws each one again when they come, which a workflow of a thousand nodes pays a thousand times.
import { type IconName, Icons } from "@blueprintjs/icons";
import { memo, useSyncExternalStore } from "react";

const Size = 16;

// The icons whose paths have come since the page began, and who hears when more come.
let version = 0;
const listeners = new Set<() => void>();
const loading = new Map<IconName, Promise<void>>();

const currentVersion = () => version;

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// Loads the paths of the icons (once each); answers when they are there (a failed load
// leaves the icon undrawn, as Blueprint's Icon does).
export function loadNodeIcons(icons: Iterable<IconName>): Promise<void> {
  const waits: Promise<void>[] = [];
  for (const icon of new Set(icons)) {
    if (Icons.getPaths(icon, Size) !== undefined) continue;
    let load = loading.get(icon);
    if (!load) {
      load = Icons.load(icon, Size).then(
        () => {
          ++version;
          for (const l of [...listeners]) l();
        },
        () => undefined,
      );
      loading.set(icon, load);
    }
    waits.push(load);
  }
  return Promise.all(waits).then(() => undefined);
}

export const NodeIcon = memo(function NodeIcon({ icon }: { icon: IconName }) {
  // Read again whenever an icon's paths come: the node's may be among them (drawn as a page
  // would be, the same).
  useSyncExternalStore(subscribe, currentVersion, currentVersion);
  const paths = Icons.getPaths(icon, Size);
  if (paths === undefined) void loadNodeIcons([icon]);
  return (
    <svg aria-hidden className="wf-icon" data-icon={icon} width={Size} height={Size} viewBox={`0 0 ${Size} ${Size}`} role="img">
      {paths?.map((d, i) => (
        <path key={i} d={d} fillRule="evenodd" />
      ))}
    </svg>
  );
});
