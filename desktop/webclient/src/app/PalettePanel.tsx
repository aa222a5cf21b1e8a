// The node palette beside the canvas: the search field, the "Quick access" panel (the user's
// favourite kinds and the "Frequently used" ones) and the kinds by palette group. A kind is
// added by a double-click, or dragged onto the canvas and added where it is dropped; its star
// marks it a favourite.
import "@blueprintjs/core/lib/css/blueprint.css";

import { Button, InputGroup, Section, SectionCard, Switch, Tree, type TreeNodeInfo } from "@blueprintjs/core";
import { FolderCloseIcon, FolderOpenIcon, HistoryIcon, SearchIcon, StarEmptyIcon, StarIcon } from "@blueprintjs/icons";
import { type DragEvent, memo, useCallback, useMemo, useRef, useState, useSyncExternalStore } from "react";

import { groupKinds, type PaletteGroup, type PaletteVendor, PaletteSearch } from "./palette";
import { type QuickAccess, quickAccessKey } from "./quick_access";

// The type of the drag data that carries a kind's GUID from the palette to the canvas.
export const NodeKindDragType = "application/x-tavrelo-node-kind";

export const PaletteTexts = {
  search: "Search nodes",
  quickAccess: "Quick access",
  favourites: "Favourites",
  frequentlyUsed: "Frequently used",
  showFrequentlyUsed: "Show frequently used",
  noFavourites: "Star a node kind to keep it here",
  addFavourite: "Add to favourites",
  removeFavourite: "Remove from favourites",
  hint: "Double-click or drag onto the canvas to add",
  nothingFound: "No node kind found",
} as const;

// The kind's GUID a drop on the canvas carries, if it is a palette drag.
export function draggedKind(e: DragEvent): string | null {
  const guid = e.dataTransfer.getData(NodeKindDragType);
  return guid || null;
}

interface NodeData {
  readonly vendor?: PaletteVendor;
}

function useQuickAccess(quick: QuickAccess): number {
  return useSyncExternalStore(
    useCallback((l: () => void) => quick.subscribe(l), [quick]),
    () => quick.version,
  );
}

export function PalettePanel({
  groups,
  quick,
  onPick,
  locale,
}: {
  groups: readonly PaletteGroup[];
  quick: QuickAccess;
  // A kind to add (double-clicked), by its GUID.
  onPick(guid: string): void;
  locale?: string;
}) {
  const quickVersion = useQuickAccess(quick);
  const [text, setText] = useState("");
  const [closed, setClosed] = useState<ReadonlySet<string>>(new Set());
  const search = useMemo(() => new PaletteSearch(groups, locale), [groups, locale]);
  const shown = useMemo(() => search.search(text), [search, text]);
  const searching = text.trim() !== "";
  // The kinds offered, by the quick access's key of their GUID (the first of each).
  const offered = useMemo(() => {
    const byKey = new Map<string, PaletteVendor>();
    for (const g of groups) for (const v of groupKinds(g)) if (!byKey.has(quickAccessKey(v.guid))) byKey.set(quickAccessKey(v.guid), v);
    return byKey;
  }, [groups]);
  const favourites = new Set(quick.favourites());
  // Each kind's label and star as drawn before, by the kind, its class and its mark: a search
  // hands React the same elements again, so the rows it keeps are not drawn anew.
  const drawn = useMemo(() => new WeakMap<PaletteVendor, Map<string, Pick<TreeNodeInfo<NodeData>, "label" | "secondaryLabel">>>(), [quick]);
  const groupsDrawn = useMemo(() => new Map<string, { signature: string; node: TreeNodeInfo<NodeData> }>(), [quick]);

  const kindNode = (v: PaletteVendor, id: string, className: string): TreeNodeInfo<NodeData> => {
    const favourite = favourites.has(quickAccessKey(v.guid));
    let byForm = drawn.get(v);
    if (!byForm) drawn.set(v, (byForm = new Map()));
    const form = `${className}\u0000${favourite}`;
    let elements = byForm.get(form);
    if (!elements) byForm.set(form, (elements = kindElements(v, className, favourite)));
    return { id, className: "palette-kind", ...elements, nodeData: { vendor: v } };
  };
  const kindElements = (v: PaletteVendor, className: string, favourite: boolean): Pick<TreeNodeInfo<NodeData>, "label" | "secondaryLabel"> => {
    const onDragStart = (e: DragEvent) => {
      e.dataTransfer.setData(NodeKindDragType, v.guid);
      e.dataTransfer.effectAllowed = "copy";
    };
    return {
      label: (
        <span className={className} draggable onDragStart={onDragStart} title={PaletteTexts.hint}>
          {v.caption}
        </span>
      ),
      secondaryLabel: (
        <Button
          className="palette-star"
          variant="minimal"
          size="small"
          icon={favourite ? <StarIcon /> : <StarEmptyIcon />}
          aria-label={favourite ? PaletteTexts.removeFavourite : PaletteTexts.addFavourite}
          title={favourite ? PaletteTexts.removeFavourite : PaletteTexts.addFavourite}
          onClick={(e) => {
            e.stopPropagation();
            quick.setFavourite(v.guid, !favourite);
          }}
          onDoubleClick={(e) => e.stopPropagation()}
        />
      ),
    };
  };
  const groupNode = (
    key: string,
    caption: string,
    kinds: readonly PaletteVendor[],
    className: string,
    itemClass: string,
    icon?: React.JSX.Element,
    // What an empty group says.
    empty?: string,
    // The group's sub-groups, shown after its own kinds.
    subgroups: readonly PaletteGroup[] = [],
  ): TreeNodeInfo<NodeData> => {
    const open = searching || !closed.has(key);
    const subNodes = subgroups.map((g) => groupNode(`${key}/${g.caption}`, g.caption, g.vendors, className, itemClass));
    // The group as drawn before while it shows the same kinds the same way: its tree is not
    // drawn again (see GroupTree).
    const signature = [open, caption, className, itemClass, empty ?? "", quickVersion, ...kinds.map((v) => `${v.guid}\u0002${v.caption}`), ...subNodes.map((n) => groupsDrawn.get(String(n.id))?.signature ?? "")].join("\u0001");
    const before = groupsDrawn.get(key);
    if (before?.signature === signature) return before.node;
    const node: TreeNodeInfo<NodeData> = {
      id: key,
      className,
      hasCaret: true,
      isExpanded: open,
      icon: icon ?? (open ? <FolderOpenIcon /> : <FolderCloseIcon />),
      label: <span className="palette-group">{caption}</span>,
      childNodes:
        kinds.length === 0 && subNodes.length === 0 && empty
          ? [{ id: `${key}/empty`, disabled: true, label: <span className="quick-access-empty">{empty}</span> }]
          : [...kinds.map((v) => kindNode(v, `${key}/${v.guid}`, itemClass)), ...subNodes],
    };
    groupsDrawn.set(key, { signature, node });
    return node;
  };

  const toggle = useCallback((node: TreeNodeInfo<NodeData>) => {
    if (node.nodeData?.vendor || node.disabled) return;
    const key = String(node.id);
    setClosed((c) => {
      const next = new Set(c);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });
  }, []);
  const picked = useRef(onPick);
  picked.current = onPick;
  const pick = useCallback((node: TreeNodeInfo<NodeData>) => {
    if (node.nodeData?.vendor) picked.current(node.nodeData.vendor.guid);
  }, []);

  const quickKinds = (guids: readonly string[]) => guids.map((g) => offered.get(g)).filter((v): v is PaletteVendor => !!v);
  const favouriteKinds = quickKinds(quick.favourites());
  const frequentOff = quick.frequentlyUsedDisabled;
  const frequentKinds = frequentOff ? [] : quickKinds(quick.mostUsed(new Set(offered.keys())));
  const quickContents = [
    groupNode(
      "quick/favourites",
      PaletteTexts.favourites,
      favouriteKinds,
      "quick-access-group",
      "quick-access-item",
      <StarIcon />,
      PaletteTexts.noFavourites,
    ),
    ...(frequentOff
      ? []
      : [groupNode("quick/frequent", PaletteTexts.frequentlyUsed, frequentKinds, "quick-access-group", "quick-access-item", <HistoryIcon />)]),
  ];
  const contents = shown.map((g) => groupNode(`group/${g.caption}`, g.caption, g.vendors, "palette-group-node", "palette-item", undefined, undefined, g.subgroups));

  return (
    <aside className="palette">
      <InputGroup
        className="palette-search"
        type="search"
        size="small"
        leftIcon={<SearchIcon />}
        placeholder={PaletteTexts.search}
        aria-label={PaletteTexts.search}
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
      {!searching && (
        <Section
          className="quick-access"
          compact
          collapsible
          title={PaletteTexts.quickAccess}
          collapseProps={{ isOpen: !quick.collapsed, onToggle: () => (quick.collapsed = !quick.collapsed) }}
        >
          <SectionCard padded={false}>
            <Tree compact contents={quickContents} onNodeDoubleClick={pick} onNodeClick={toggle} />
            <Switch
              className="quick-access-frequent"
              checked={!frequentOff}
              label={PaletteTexts.showFrequentlyUsed}
              onChange={() => (quick.frequentlyUsedDisabled = !frequentOff)}
            />
          </SectionCard>
        </Section>
      )}
      <div className="palette-groups">
        {contents.map((node) => (
          <GroupTree key={node.id} node={node} onPick={pick} onToggle={toggle} />
        ))}
      </div>
      {searching && shown.length === 0 && <div className="palette-empty">{PaletteTexts.nothingFound}</div>}
    </aside>
  );
}

// One palette group in a tree of its own: a search that leaves a group as it was (the same
// node) does not draw its rows again.
const GroupTree = memo(function GroupTree({
  node,
  onPick,
  onToggle,
}: {
  node: TreeNodeInfo<NodeData>;
  onPick(node: TreeNodeInfo<NodeData>): void;
  onToggle(node: TreeNodeInfo<NodeData>): void;
}) {
  const contents = useMemo(() => [node], [node]);
  return <Tree compact contents={contents} onNodeDoubleClick={onPick} onNodeClick={onToggle} />;
});
