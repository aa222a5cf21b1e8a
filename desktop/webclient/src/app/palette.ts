// The node palette: the node kinds a module offers, by palette group, "Import" first, then
// the other groups in their fixed order, then groups this page does not know by caption;
// the kinds of a group by caption. Hidden groups (service, connection and viewer kinds) stay
// out of the palette.

export interface PaletteVendor {
  readonly guid: string;
  readonly caption: string;
  // The palette group's caption; hidden groups are flagged.
  readonly group: string;
  readonly hidden?: boolean;
}

export interface PaletteGroup {
  readonly caption: string;
  readonly vendors: readonly PaletteVendor[];
}

export const PaletteGroupOrder = [
  "Import",
  "Export",
  "Preprocessing",
  "Reform",
  "Exploratory",
  "Analytic",
  "Data tree",
  "Variables",
  "Flow control",
  "Code",
  "Integration",
] as const;

const collator = new Intl.Collator("en", { sensitivity: "base", numeric: true });

function groupRank(caption: string): number {
  const i = PaletteGroupOrder.findIndex((g) => g.toLowerCase() === caption.toLowerCase());
  return i < 0 ? PaletteGroupOrder.length : i;
}

export function buildPalette(vendors: readonly PaletteVendor[]): PaletteGroup[] {
  const groups = new Map<string, PaletteVendor[]>();
  for (const v of vendors) {
    if (v.hidden) continue;
    const list = groups.get(v.group) ?? [];
    list.push(v);
    groups.set(v.group, list);
  }
  return [...groups.entries()]
    .sort(([a], [b]) => groupRank(a) - groupRank(b) || collator.compare(a, b))
    .map(([caption, list]) => ({
      caption,
      vendors: [...list].sort((x, y) => collator.compare(x.caption, y.caption) || (x.guid < y.guid ? -1 : 1)),
    }));
}

// Filters the palette by a search text (in the kinds' captions, without regard to case).
export function searchPalette(groups: readonly PaletteGroup[], text: string): PaletteGroup[] {
  const t = text.trim().toLowerCase();
  if (!t) return [...groups];
  return groups
    .map((g) => ({ caption: g.caption, vendors: g.vendors.filter((v) => v.caption.toLowerCase().includes(t)) }))
    .filter((g) => g.vendors.length > 0);
}
