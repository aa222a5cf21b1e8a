// The main form: a desktop workbench. Under the menu bar and the toolbar, docked panels: the
// navigation tree, the documents (one tab for each open workflow, package or view, with the
// views of a document docked below it), the inspector and the other tool panels (the
// console...); a status bar at the foot. Panels move, dock elsewhere and float (a tab's menu,
// or a drag with Shift); the layout is kept in the user settings and restored at start.
import { Button, Classes, Dialog, DialogBody, DialogFooter, FormGroup, Icon, NonIdealState, NumericInput, OverlayToaster } from "@blueprintjs/core";
import {
  type DockviewApi,
  DockviewDefaultTab,
  DockviewReact,
  type DockviewReadyEvent,
  type IDockviewPanel,
  type IDockviewPanelHeaderProps,
  type IDockviewPanelProps,
  themeLight,
} from "dockview-react";
import "dockview-react/dist/styles/dockview.css";
import { type ComponentType, useCallback, useEffect, useMemo, useRef, useState } from "react";

import { AboutBox, readServerVersion } from "../about/AboutBox";
import { HomePage } from "../homepage/HomePage";
import { type ProductNews, loadProductNews } from "../homepage/product_news";
import { noteRecentPackages, openRecentPackage } from "../homepage/recent_packages";
import { writeAddressPath } from "./address";
import { AutoSave, AutoSaveTexts } from "./auto_save";
import { MainCommands, commands } from "./commands";
import { appConsole } from "./console";
import { ConsolePanel, ConsoleTexts } from "./ConsolePanel";
import {
  keptLayout,
  readInspectorEnabled,
  restorableLayout,
  saveLayout,
  writeInspectorEnabled,
} from "./dock_layout";
import { readRightPanelWidth, writeRightPanelWidth } from "./user_settings";
import { DatabaseLoginDialog } from "./DatabaseLoginDialog";
import type { DatabaseLogins } from "./database_login";
import { DropChangesAlert } from "./DropChangesAlert";
import { ErrorBox } from "./ErrorBox";
import { type KeyValueStorage, MemoryStorage } from "./external_storage";
import { iconsRegistry } from "./icons_registry";
import { InspectorPanel } from "./InspectorPanel";
import { LockForm } from "./LockForm";
import { MainMenu, MainToolbar } from "./MainMenu";
import { NavTree } from "./NavTree";
import {
  type NavNode,
  buildNavigation,
  innerWorkflowOf,
  navPath,
  openNavAddress,
  packageCaption,
  type NavServices,
} from "./navigation";
import { nodeClipboard } from "./clipboard";
import { ModelViewPage, ModelViewTexts } from "./ModelViewPage";
import { addToReports } from "./reports";
import { NodeView } from "./NodeView";
import { PackageCommands, PackagesView } from "./PackagesView";
import { QuickAccess, QuickAccessContext } from "./quick_access";
import { PanelIds, type PanelSpec, findPanel, inspectorView, panelRegistry, registerPanel } from "./panels";
import { SessionLock, sessionLock } from "./session_lock";
import { type CurrentInspection, ShellContext, type ShellApi, type ViewSpec, currentInspection } from "./shell_context";
import { Store, useStore } from "./store";
import { WorkflowView } from "./WorkflowView";
import type { WorkflowModel } from "./workflow_model";
import { WorkflowModels } from "./workflow_models";
import { ProxyWorkflowModel } from "./workflow_proxy_model";
import type { ModuleEntry, PackageEntry, Workbench } from "./workbench";

export const MainFormTexts = {
  home: "Home",
  packages: "Packages",
  connections: "Connections",
  noInnerWorkflow: "The node holds no workflow of its own",
  noInspection: "Select a node to see its settings.",
  autoSaveTitle: "Package auto-save",
  autoSaveLabel: "Save the open packages every (minutes, 0: off)",
  unsavedClose: (name: string) => `The package "${name}" has unsaved changes. Close it and drop them?`,
  runningClose: (name: string) => `The package "${name}" is running. Stop its run and close it?`,
  unsavedRunningClose: (name: string) =>
    `The package "${name}" is running and has unsaved changes. Stop its run, close it and drop the changes?`,
  closeWithoutSaving: "Close without saving",
  stopAndClose: "Stop and close",
  keepOpen: "Keep open",
  stillRunning: (name: string) => `The package "${name}" is still running and stays open.`,
} as const;

interface Props {
  workbench: Workbench;
  // The address to open (the page's hash), again at every change of its serial.
  address: { readonly hash: string; readonly serial: number };
  onAddress?(hash: string): void;
  // The workflow model of a module (default: through the server's model interfaces).
  workflowModel?(module: ModuleEntry): WorkflowModel | null;
  // The user settings (the page's local storage).
  storage?: KeyValueStorage;
  // The window's title-area buttons (shown in the menu bar).
  titleArea?: React.ReactNode;
  // What the server offers beyond the packages (navigation's other kinds, the version...).
  services?: NavServices & {
    readonly version?: () => Promise<string | null>;
    readonly autoSave?: AutoSave | null;
    readonly databaseLogins?: DatabaseLogins | null;
    readonly isDesigner?: () => Promise<boolean>;
    readonly lock?: SessionLock;
  };
}

function parentKeys(key: string): string[] {
  const parts = key.split("/");
  return parts.map((_, i) => parts.slice(0, i + 1).join("/"));
}

// ---- Documents: what each tab of the documents shows.
type DocumentKind = "home" | "packages" | "package" | "workflow" | "connections" | "view" | "node";
interface DocumentInfo {
  readonly id: string;
  readonly kind: DocumentKind;
  readonly node: NavNode;
  // For workflows: the node to select on the canvas.
  readonly selectNode: string | null;
  // For the module's connections: the connection whose editor opens (a connection chosen in
  // the tree), a new request each time it is chosen.
  readonly editNode?: { readonly nodeId: string } | null;
}

const HomeDocument = "home";

export function documentOf(node: NavNode): { id: string; kind: DocumentKind; title: string } {
  switch (node.kind) {
    case "homepage":
      return { id: HomeDocument, kind: "home", title: MainFormTexts.home };
    case "root":
    case "packages":
      return { id: "packages", kind: "packages", title: MainFormTexts.packages };
    case "package":
      return { id: `package:${node.key}`, kind: "package", title: node.caption };
    case "modelunit":
    case "workflow":
    case "modelnode":
    case "modelinputports":
    case "modeloutputports":
    case "modelport":
      return {
        id: `workflow:${node.workflowKey}`,
        kind: "workflow",
        title: `${node.pkg ? `${packageCaption(node.pkg)}: ${node.module!.name}` : node.module!.name}${node.inner ? `: ${node.inner.caption}` : ""}`,
      };
    case "connections":
    case "connection":
      return {
        id: `connections:${node.workflowKey}`,
        kind: "connections",
        title: `${node.pkg ? `${packageCaption(node.pkg)}: ${node.module!.name}` : node.module!.name}: ${MainFormTexts.connections}`,
      };
    case "modelview":
    case "reportview":
      // A report whose view node cannot be read has no view id: its page says so.
      return { id: `view:${node.key}`, kind: "view", title: node.caption };
    default:
      return { id: `node:${node.key}`, kind: "node", title: node.caption };
  }
}

// What the dock's panels read: the documents, the views and the workbench's state.
interface DockState {
  readonly documents: Store<ReadonlyMap<string, DocumentInfo>>;
  readonly views: Store<ReadonlyMap<string, ViewSpec>>;
  // The document the workbench's commands act on: the last one activated.
  readonly current: Store<string | null>;
  render: (doc: DocumentInfo, active: boolean) => React.ReactNode;
  // Counts the main form's renders: the documents render again with it.
  readonly rendered: Store<number>;
}

let dockState: DockState | null = null;

function ToolPanel({ params }: IDockviewPanelProps<{ panel: string }>) {
  const panels = useStore(panelRegistry);
  const spec = panels.find((p) => p.id === params.panel);
  if (!spec) return null;
  const Content = spec.component;
  return (
    <div className={`tool-panel tool-${spec.id}`}>
      <Content />
    </div>
  );
}

function DocumentPanel({ params }: IDockviewPanelProps<{ doc: string }>) {
  const state = dockState!;
  const docs = useStore(state.documents);
  const current = useStore(state.current);
  useStore(state.rendered);
  const doc = docs.get(params.doc);
  if (!doc) return <NonIdealState icon="document" description="This document is closed." />;
  return <div className="document-panel">{state.render(doc, current === doc.id)}</div>;
}

function ViewPanel({ params }: IDockviewPanelProps<{ view: string }>) {
  const views = useStore(dockState!.views);
  const view = views.get(params.view);
  return <div className="view-panel">{view?.content ?? null}</div>;
}

const dockComponents: Record<string, React.FunctionComponent<IDockviewPanelProps>> = {
  tool: ToolPanel,
  document: DocumentPanel,
  view: ViewPanel,
};

// A panel's tab: the icon of what it shows before its title (a document's, its navigation
// node's from the icons registry; a tool panel's, its own).
function PanelTab(props: IDockviewPanelHeaderProps<{ doc?: string; panel?: string }>) {
  const docs = useStore(dockState!.documents);
  const panels = useStore(panelRegistry);
  const { doc, panel } = props.params ?? {};
  const node = doc ? docs.get(doc)?.node : undefined;
  const icon = node ? iconsRegistry.ofNavNode(node) : panel ? panels.find((p) => p.id === panel)?.icon : undefined;
  return (
    <div className="panel-tab">
      {icon && <Icon icon={icon} size={12} className="panel-tab-icon" />}
      <DockviewDefaultTab {...props} />
    </div>
  );
}

// The inspector panel: the current document's inspection, shown by the inspector view set
// (the property inspector), else the built-in one.
function InspectorToolPanel() {
  const current: CurrentInspection | null = useStore(currentInspection);
  const View = useStore(inspectorView);
  if (!current) return <NonIdealState className="no-inspection" icon="properties" description={MainFormTexts.noInspection} />;
  const { key, ...props } = current;
  if (View) return <View key={key} {...props} />;
  return (
    <InspectorPanel
      key={key}
      editor={current.inspection.editor}
      configure={current.configure}
      childEditor={current.childEditor ?? null}
      bindings={current.inspection.bindings ?? null}
      onChanged={current.onChanged}
      enums={current.enums}
    />
  );
}

// The workbench's own tool panels (the navigation tree's state comes from the main form).
const navigationProps = new Store<Parameters<typeof NavTree>[0] | null>(null);
function NavigationToolPanel() {
  const props = useStore(navigationProps);
  return props ? <NavTree {...props} /> : null;
}
registerPanel({ id: PanelIds.navigation, title: "Navigation", icon: "diagram-tree", side: "left", size: 270, visible: true, component: NavigationToolPanel });
registerPanel({ id: PanelIds.inspector, title: "Inspector", icon: "properties", side: "right", size: 360, visible: true, component: InspectorToolPanel });
registerPanel({ id: PanelIds.console, title: ConsoleTexts.title, icon: "console", side: "bottom", size: 150, visible: true, component: ConsolePanel });

const isToolPanel = (id: string) => panelRegistry.get().some((p) => p.id === id);
// The panels the stored layout keeps: the tool panels and the home page, which takes the place
// of the documents (they belong to the session).
const keptPanel = (id: string) => isToolPanel(id) || id === HomeDocument;
const homePlaceholder = {
  id: HomeDocument,
  state: { id: HomeDocument, contentComponent: "document", title: MainFormTexts.home, params: { doc: HomeDocument } },
};

// The view menu's command of a tool panel.
const viewCommand = (id: string) => `view.${id}`;

export function MainForm({ workbench, address, onAddress, workflowModel, storage: givenStorage, services, titleArea }: Props) {
  const storage = useMemo(() => givenStorage ?? new MemoryStorage(), [givenStorage]);
  // The palette's favourites and use of kinds, kept in the user settings.
  const quickAccess = useMemo(() => new QuickAccess(storage), [storage]);
  const version$ = services?.version;
  const readVersion = useCallback(() => (version$ ? version$() : Promise.resolve(null)), [version$]);
  // The home page's news and latest version: asked of the product's service once a page.
  const productNews = useMemo(() => {
    let asked: Promise<ProductNews> | null = null;
    return () => (asked ??= loadProductNews(storage));
  }, [storage]);
  // One workflow model for each module (and each inner workflow, and each module's
  // connections); none of connections for the models given (they have no connections).
  const models = useMemo(
    () =>
      new WorkflowModels(
        workflowModel ?? ((m) => new ProxyWorkflowModel(m.item)),
        workflowModel ? () => null : (m) => new ProxyWorkflowModel(m.item, undefined, undefined, "connections"),
      ),
    [workflowModel],
  );
  const { workflowOf, connectionsOf } = models;
  const root = useMemo(() => buildNavigation(workbench, workflowOf, services), [workbench, workflowOf, services]);
  const [version, setVersion] = useState(0);
  const [selected, setSelected] = useState<NavNode | null>(null);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set(["root", "packages"]));
  const [error, setError] = useState<{ error: unknown; title?: string } | null>(null);
  const [roots, setRoots] = useState<readonly NavNode[]>([]);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [autoSaveOpen, setAutoSaveOpen] = useState(false);
  // The package whose close waits for the user's answer: it has unsaved changes, or a run
  // started on one of its canvases is under way (the close stops the run).
  const [closing, setClosing] = useState<{ pkg: PackageEntry; unsaved: boolean; running: boolean } | null>(null);
  const [recentVersion, setRecentVersion] = useState(0);
  const lock = services?.lock ?? sessionLock.current;
  const toaster = useRef<OverlayToaster | null>(null);

  // The dock's state, shared with its panels.
  const state = useMemo<DockState>(
    () => ({
      documents: new Store<ReadonlyMap<string, DocumentInfo>>(new Map()),
      views: new Store<ReadonlyMap<string, ViewSpec>>(new Map()),
      current: new Store<string | null>(null),
      render: () => null,
      rendered: new Store(0),
    }),
    [],
  );
  dockState = state;
  const api = useRef<DockviewApi | null>(null);

  // The packages opened and saved are the recent ones; so are those opened before the form was
  // made (the start address's).
  useEffect(() => {
    const changed = () => {
      setVersion((v) => v + 1);
      if (noteRecentPackages(storage, [...workbench.packages].reverse().map((p) => p.fileName))) setRecentVersion((v) => v + 1);
    };
    if (workbench.packages.length > 0) changed();
    return workbench.subscribe(changed);
  }, [workbench, storage]);
  useEffect(() => {
    void root.children().then(setRoots);
  }, [root, version]);

  const run = useCallback((action: () => Promise<unknown>) => {
    action().catch((e: unknown) => setError({ error: e }));
  }, []);

  // ---- The dock.
  const documentGroup = useCallback(() => {
    const dock = api.current;
    if (!dock) return undefined;
    const current = state.current.get();
    const panel = (current && dock.getPanel(current)) || dock.panels.find((p) => state.documents.get().has(p.id));
    return panel?.group;
  }, [state]);

  const addDocumentPanel = useCallback(
    (id: string, title: string, icon?: string) => {
      const dock = api.current;
      if (!dock) return;
      const existing = dock.getPanel(id);
      if (existing) {
        existing.api.setTitle(title);
        existing.api.setActive();
        return;
      }
      const group = documentGroup();
      const nav = dock.getPanel(PanelIds.navigation);
      dock.addPanel({
        id,
        component: "document",
        title,
        params: { doc: id, icon },
        ...(group
          ? { position: { referenceGroup: group } }
          : nav
            ? { position: { referencePanel: nav, direction: "right" as const } }
            : {}),
      });
    },
    [documentGroup],
  );

  const openDocument = useCallback(
    (node: NavNode) => {
      const d = documentOf(node);
      const editNode = node.kind === "connection" && node.nodeId ? { nodeId: node.nodeId } : null;
      state.documents.update((m) => new Map(m).set(d.id, { id: d.id, kind: d.kind, node, selectNode: node.nodeId ?? null, editNode }));
      addDocumentPanel(d.id, d.title);
      state.current.set(d.id);
    },
    [state, addDocumentPanel],
  );

  const select = useCallback(
    (node: NavNode) => {
      setSelected(node);
      setExpanded((e) => new Set([...e, ...parentKeys(node.key)]));
      onAddress?.(writeAddressPath(navPath(node)));
      // The tree's "About" shows the about box, as the Help menu's command does.
      if (node.kind === "about") setAboutOpen(true);
      else openDocument(node);
    },
    [onAddress, openDocument],
  );

  // A change of the packages (a save under a new name) rewrites the selected node's address.
  const selectedRef = useRef<NavNode | null>(null);
  selectedRef.current = selected;
  useEffect(() => {
    if (version > 0 && selectedRef.current) onAddress?.(writeAddressPath(navPath(selectedRef.current)));
  }, [version, onAddress]);

  // The start address, and every address the page is sent to later; an empty one, or one
  // that fails or leads to no node, shows the home page.
  const [dockReady, setDockReady] = useState(false);
  useEffect(() => {
    if (!dockReady) return;
    void openNavAddress(root, address.hash, {
      folderExists: async (path) => (services?.folderExists ? services.folderExists(path) : false),
      openPackage: async (path) => {
        const p = await workbench.open(path);
        const packages = (await root.children()).find((n) => n.kind === "packages");
        return (await packages?.children())?.find((n) => n.pkg === p) ?? null;
      },
    }).then(async (r) => {
      if (r.error) setError({ error: new Error(r.error) });
      // A workflow's nodes and links are asked for first (a few short exchanges): the server
      // makes their replies while the page draws the canvas's panel, whose reading takes them.
      if (r.node.kind === "workflow" && r.node.module) await workflowOf(r.node.module, r.node.inner?.path)?.readAhead?.();
      select(r.node);
    });
  }, [root, address, workbench, select, dockReady, services, workflowOf]);

  const showPackage = useCallback(
    async (p: PackageEntry) => {
      const packages = (await root.children()).find((n) => n.kind === "packages");
      const node = (await packages?.children())?.find((n) => n.pkg === p);
      if (node) select(node);
    },
    [root, select],
  );
  const openFile = useCallback(
    (file?: string) =>
      run(async () => {
        const p = await workbench.open(file);
        if (p) await showPackage(p);
      }),
    [run, workbench, showPackage],
  );
  // A package of the home page's lists: one whose file is gone leaves the recent list.
  const openRecent = useCallback(
    (file: string) =>
      run(async () => {
        try {
          const p = await openRecentPackage(storage, file, (f) => workbench.open(f), (f) => (services?.fileExists ? services.fileExists(f) : Promise.resolve(true)));
          if (p) await showPackage(p);
        } finally {
          setRecentVersion((v) => v + 1);
        }
      }),
    [run, workbench, showPackage, storage, services],
  );

  // ---- The shell's API for the documents: their views.
  const shell = useMemo<ShellApi>(
    () => ({
      openView: (view) => {
        state.views.update((m) => new Map(m).set(view.id, view));
        const dock = api.current;
        if (!dock) return;
        const existing = dock.getPanel(view.id);
        if (existing) {
          existing.api.setTitle(view.title);
          existing.api.setActive();
          return;
        }
        // Beside the other views of its document, else in the panels below the documents (the
        // console's), else below the document.
        const sibling = dock.panels.find((p) => p.id !== view.id && state.views.get().get(p.id)?.owner === view.owner && view.owner);
        const below = dock.getPanel(PanelIds.console);
        const owner = view.owner ? dock.getPanel(view.owner) : undefined;
        dock.addPanel({
          id: view.id,
          component: "view",
          title: view.title,
          params: { view: view.id },
          ...(sibling
            ? { position: { referenceGroup: sibling.group } }
            : below && below.group.api.location.type === "grid"
              ? { position: { referenceGroup: below.group } }
              : owner
                ? { position: { referencePanel: owner, direction: "below" as const }, initialHeight: 300 }
                : {}),
        });
        const added = dock.getPanel(view.id);
        // A view needs room: the panels below the documents grow to a third of the height.
        if (added && added.group === below?.group && added.group.api.height < dock.height / 3)
          added.group.api.setSize({ height: Math.round(dock.height / 3) });
      },
      closeView: (id) => {
        const panel = api.current?.getPanel(id);
        if (panel) api.current!.removePanel(panel);
        if (state.views.get().has(id))
          state.views.update((m) => {
            const next = new Map(m);
            next.delete(id);
            return next;
          });
      },
      workflowChanged: () => setVersion((v) => v + 1),
      openInnerWorkflow: (owner, nodeId) => {
        const doc = state.documents.get().get(owner);
        if (!doc) return;
        run(async () => {
          const inner = await innerWorkflowOf(doc.node, nodeId);
          if (!inner) throw new Error(MainFormTexts.noInnerWorkflow);
          select(inner);
        });
      },
    }),
    [state, run, select],
  );

  // ---- What each document shows.
  state.render = (doc, active) => {
    const node = doc.node;
    const current = node.pkg ?? null;
    switch (doc.kind) {
      case "home":
        return (
          <HomePage
            storage={storage}
            version={recentVersion}
            onNew={() => run(async () => showPackage(await workbench.create()))}
            onOpenDialog={() => openFile()}
            onOpen={(f) => openRecent(f)}
            news={productNews}
            ownVersion={readVersion}
          />
        );
      case "packages":
        return <PackagesView workbench={workbench} current={null} run={run} onOpened={(p) => void showPackage(p)} />;
      case "package":
        return (
          <div className="view package-view">
            <h2>{packageCaption(current!)}</h2>
            <PackageCommands workbench={workbench} current={current} run={run} onOpened={(p) => void showPackage(p)} />
            <p>{current!.fileName || "(not saved)"}</p>
            <ul>
              {current!.modules.map((m, i) => (
                <li key={i}>{m.name}</li>
              ))}
            </ul>
          </div>
        );
      case "workflow":
        return (
          <WorkflowView
            pkg={current!}
            module={node.module!}
            model={workflowOf(node.module!, node.inner?.path)}
            selectNode={doc.selectNode}
            run={run}
            active={active}
            docId={doc.id}
          />
        );
      case "connections":
        return (
          <WorkflowView
            pkg={current!}
            module={node.module!}
            model={connectionsOf(node.module!)}
            selectNode={doc.selectNode}
            editNode={doc.editNode ?? null}
            run={run}
            active={active}
            docId={doc.id}
          />
        );
      case "view":
        return (
          <ModelViewPage
            models={() => (node.kind === "reportview" ? (node.pkg?.modules ?? []) : node.module ? [node.module] : []).map((m) => workflowOf(m))}
            viewId={node.viewId ?? ""}
            caption={node.caption}
            {...(node.kind === "modelview" && node.pkg && node.module
              ? {
                  addToReports: async () => {
                    const model = workflowOf(node.module!);
                    const viewNode = model?.modelViewNode ? await model.modelViewNode(node.viewId!) : null;
                    if (!viewNode) throw new Error(ModelViewTexts.noView);
                    await addToReports(node.pkg!.proxy, viewNode);
                    // The navigation's reports read again.
                    setVersion((v) => v + 1);
                  },
                }
              : {})}
          />
        );
      case "node":
        return <NodeView node={node} version={version} onSelect={select} run={run} />;
    }
  };

  // ---- Tool panels.
  // The size a tool panel opens at: a panel on the right the width the user last gave one.
  const sizeOf = useCallback((spec: PanelSpec) => (spec.side === "right" ? readRightPanelWidth(storage) : spec.size), [storage]);
  const addToolPanel = useCallback(
    (spec: PanelSpec) => {
      const dock = api.current;
      if (!dock || dock.getPanel(spec.id)) return;
      const docGroup = documentGroup();
      const position =
        spec.side === "bottom" && docGroup
          ? { referenceGroup: docGroup, direction: "below" as const }
          : { direction: spec.side === "bottom" ? ("below" as const) : spec.side };
      const panel = dock.addPanel({
        id: spec.id,
        component: "tool",
        title: spec.title,
        params: { panel: spec.id },
        position,
        inactive: true,
        ...(spec.side === "bottom" ? { initialHeight: sizeOf(spec) } : { initialWidth: sizeOf(spec) }),
      });
      panel.group.api.setSize(spec.side === "bottom" ? { height: sizeOf(spec) } : { width: sizeOf(spec) });
    },
    [documentGroup, sizeOf],
  );
  const togglePanel = useCallback(
    (spec: PanelSpec) => {
      const dock = api.current;
      if (!dock) return;
      const panel = dock.getPanel(spec.id);
      if (panel) dock.removePanel(panel);
      else addToolPanel(spec);
      if (spec.id === PanelIds.inspector) writeInspectorEnabled(storage, !panel);
      commands.changed();
    },
    [addToolPanel, storage],
  );

  // The default layout: the navigation on the left, the documents (the home page), the
  // inspector on the right, the console below the documents.
  const defaultLayout = useCallback(
    (dock: DockviewApi) => {
      dock.clear();
      const specs = panelRegistry.get();
      const nav = specs.find((p) => p.id === PanelIds.navigation);
      if (nav?.visible) addToolPanel(nav);
      addDocumentPanel(HomeDocument, MainFormTexts.home);
      for (const spec of specs) if (spec.visible && spec.id !== PanelIds.navigation) addToolPanel(spec);
      // The side panels keep their sizes once the documents are there.
      for (const spec of specs) {
        const panel = dock.getPanel(spec.id);
        panel?.group.api.setSize(spec.side === "bottom" ? { height: sizeOf(spec) } : { width: sizeOf(spec) });
      }
    },
    [addToolPanel, addDocumentPanel, sizeOf],
  );

  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const onReady = useCallback(
    (event: DockviewReadyEvent) => {
      const dock = event.api;
      api.current = dock;
      state.documents.update((m) =>
        new Map(m).set(HomeDocument, {
          id: HomeDocument,
          kind: "home",
          node: { kind: "homepage", key: "homepage", caption: MainFormTexts.home, names: ["homepage"], children: async () => [] },
          selectNode: null,
        }),
      );
      const stored = restorableLayout(storage, keptPanel, homePlaceholder, { width: dock.width, height: dock.height });
      let restored = false;
      if (stored) {
        try {
          dock.fromJSON(stored);
          restored = true;
        } catch {
          restored = false;
        }
      }
      if (!restored) defaultLayout(dock);
      if (!dock.getPanel(HomeDocument)) addDocumentPanel(HomeDocument, MainFormTexts.home);
      // InspectorEnabled decides whether the inspector is shown.
      const inspectorOn = readInspectorEnabled(storage);
      const inspector = dock.getPanel(PanelIds.inspector);
      const spec = findPanel(PanelIds.inspector)!;
      if (inspectorOn === false && inspector) dock.removePanel(inspector);
      if (inspectorOn === true && !inspector) addToolPanel(spec);
      // The layout is kept a moment after each change.
      dock.onDidLayoutChange(() => {
        // The width of a panel docked on the right is the one the next opens at.
        for (const spec of panelRegistry.get()) {
          const panel = spec.side === "right" ? dock.getPanel(spec.id) : undefined;
          if (panel && panel.group.api.location.type === "grid" && panel.group.api.width > 0) writeRightPanelWidth(storage, panel.group.api.width);
        }
        if (saveTimer.current) clearTimeout(saveTimer.current);
        saveTimer.current = setTimeout(() => {
          saveTimer.current = null;
          saveLayout(storage, keptLayout(dock.toJSON(), keptPanel, homePlaceholder));
        }, 300);
      });
      dock.onDidActivePanelChange(({ panel }) => {
        if (!panel) return;
        const doc = state.documents.get().get(panel.id);
        if (!doc) return;
        state.current.set(doc.id);
        // The tree follows the document shown.
        setSelected((s) => (s && documentOf(s).id === doc.id ? s : doc.node));
      });
      dock.onDidRemovePanel((panel: IDockviewPanel) => {
        if (panel.id === PanelIds.inspector) writeInspectorEnabled(storage, false);
        if (isToolPanel(panel.id)) commands.changed();
        if (state.documents.get().has(panel.id) && panel.id !== HomeDocument) {
          state.documents.update((m) => {
            const next = new Map(m);
            next.delete(panel.id);
            return next;
          });
          for (const [id, view] of state.views.get()) if (view.owner === panel.id) shell.closeView(id);
        }
        if (state.views.get().has(panel.id))
          state.views.update((m) => {
            const next = new Map(m);
            next.delete(panel.id);
            return next;
          });
        if (state.current.get() === panel.id) state.current.set(null);
      });
      dock.onDidAddPanel((panel: IDockviewPanel) => {
        if (panel.id === PanelIds.inspector) writeInspectorEnabled(storage, true);
        if (isToolPanel(panel.id)) commands.changed();
      });
      setDockReady(true);
    },
    [state, storage, defaultLayout, addDocumentPanel, addToolPanel, shell],
  );

  // Closes a package on the server; its documents (and their views) go with it, and the home
  // page takes the place of the one shown.
  const closeNow = useCallback(
    async (p: PackageEntry) => {
      if (!(await workbench.close(p))) throw new Error(MainFormTexts.stillRunning(packageCaption(p)));
      const dock = api.current;
      for (const doc of [...state.documents.get().values()]) {
        const panel = doc.node.pkg === p ? dock?.getPanel(doc.id) : undefined;
        if (panel) dock!.removePanel(panel);
      }
      nodeClipboard.modelsGone(models.forget(p.modules));
      if (selectedRef.current?.pkg === p) {
        const home = (await root.children()).find((n) => n.kind === "homepage");
        if (home) select(home);
        else setSelected(null);
      }
    },
    [workbench, state, root, select, models],
  );

  // ---- The commands of the workbench itself.
  const currentPackage = selected?.pkg ?? null;
  const currentRef = useRef<PackageEntry | null>(null);
  currentRef.current = currentPackage;
  useEffect(() => {
    const c = MainCommands;
    const off = [
      commands.register(c.newPackage.id, { run: () => run(async () => showPackage(await workbench.create())) }),
      commands.register(c.openPackage.id, { run: () => openFile() }),
      commands.register(c.savePackage.id, {
        run: () => {
          if (currentRef.current) run(() => workbench.save(currentRef.current!));
        },
        enabled: () => currentRef.current !== null,
      }),
      commands.register(c.savePackageAs.id, {
        run: () => {
          if (currentRef.current) run(() => workbench.saveAs(currentRef.current!));
        },
        enabled: () => currentRef.current !== null,
      }),
      commands.register(c.closePackage.id, {
        run: () => {
          const p = currentRef.current;
          if (!p) return;
          // Any canvas of the package may run, shown or not: the close would stop its run.
          const running = models.running(p.modules);
          run(async () => {
            const unsaved = await workbench.modified(p);
            if (unsaved || running) setClosing({ pkg: p, unsaved, running });
            else await closeNow(p);
          });
        },
        enabled: () => currentRef.current !== null,
      }),
      commands.register(c.about.id, { run: () => setAboutOpen(true) }),
      commands.register("package.autoSave", { run: () => setAutoSaveOpen(true), enabled: () => !!services?.autoSave }),
    ];
    return () => off.forEach((f) => f());
  }, [run, workbench, showPackage, openFile, services, closeNow, models]);
  useEffect(() => {
    commands.define({ id: "package.autoSave", caption: "Auto-save…", icon: "time" }, { menu: "package", order: 40 });
  }, []);
  useEffect(() => commands.changed(), [currentPackage]);
  // The View menu: a toggle for each tool panel.
  const panels = useStore(panelRegistry);
  useEffect(() => {
    const off = panels.map((spec, i) => {
      commands.define({ id: viewCommand(spec.id), caption: spec.title, icon: spec.icon, toggle: true }, { menu: "view", order: 10 + i });
      return commands.register(viewCommand(spec.id), {
        run: () => togglePanel(spec),
        checked: () => !!api.current?.getPanel(spec.id),
      });
    });
    return () => off.forEach((f) => f());
  }, [panels, togglePanel]);

  // ---- The navigation tree's panel follows the main form.
  useEffect(() => {
    navigationProps.set({
      roots,
      selected: selected?.key ?? null,
      expanded,
      version,
      onSelect: select,
      onToggle: (n: NavNode) =>
        setExpanded((e) => {
          const next = new Set(e);
          if (next.has(n.key)) next.delete(n.key);
          else next.add(n.key);
          return next;
        }),
    });
  }, [roots, selected, expanded, version, select]);
  // The documents follow every change of the main form.
  useEffect(() => {
    state.rendered.update((v) => v + 1);
  });

  // ---- Notices: the server's auto-save failures; the user's activity keeps the session awake.
  const autoSave = services?.autoSave ?? null;
  const autoSaveMinutes = useStore(autoSave?.minutes ?? new Store(0));
  const failures = useStore(autoSave?.failures ?? new Store<readonly (readonly string[])[]>([]));
  const shownFailures = useRef(0);
  useEffect(() => {
    for (; shownFailures.current < failures.length; ++shownFailures.current)
      toaster.current?.show({ message: AutoSaveTexts.failed(failures[shownFailures.current]!), intent: "danger", icon: "warning-sign", timeout: 10000 });
  }, [failures]);
  useEffect(() => {
    const onActivity = () => lock.noteActivity();
    window.addEventListener("pointerdown", onActivity, true);
    window.addEventListener("keydown", onActivity, true);
    return () => {
      window.removeEventListener("pointerdown", onActivity, true);
      window.removeEventListener("keydown", onActivity, true);
    };
  }, [lock]);

  // Messages of a run open the console when it was closed (an output view shown beside it
  // stays in front).
  useEffect(
    () =>
      appConsole.onArrival(() => {
        const dock = api.current;
        const spec = findPanel(PanelIds.console);
        if (!dock || !spec || dock.getPanel(spec.id)) return;
        addToolPanel(spec);
        commands.changed();
      }),
    [addToolPanel],
  );

  return (
    <ShellContext.Provider value={shell}>
      <QuickAccessContext.Provider value={quickAccess}>
      <div className={`main-form ${Classes.TEXT_SMALL}`}>
        <MainMenu registry={commands} right={titleArea} />
        <MainToolbar registry={commands} />
        <div className="dock">
          <DockviewReact
            components={dockComponents}
            defaultTabComponent={PanelTab}
            onReady={onReady}
            theme={themeLight}
            getTabContextMenuItems={({ panel }) => (isToolPanel(panel.id) ? ["close", "separator", "float", "maximize"] : ["close", "closeOthers", "separator", "float", "maximize"])}
          />
        </div>
        <div className="status-bar">
          <span className="status-item status-autosave">
            {autoSaveMinutes > 0 ? AutoSaveTexts.every(autoSaveMinutes) : AutoSaveTexts.off}
          </span>
        </div>
        {error && <ErrorBox error={error.error} title={error.title} onClose={() => setError(null)} />}
      </div>
      <DropChangesAlert
        isOpen={closing !== null}
        className="package-close-unsaved"
        confirmText={closing?.running ? MainFormTexts.stopAndClose : MainFormTexts.closeWithoutSaving}
        cancelText={MainFormTexts.keepOpen}
        onConfirm={() => {
          const p = closing?.pkg;
          setClosing(null);
          if (p) run(() => closeNow(p));
        }}
        onCancel={() => setClosing(null)}
      >
        {closing &&
          (closing.running
            ? (closing.unsaved ? MainFormTexts.unsavedRunningClose : MainFormTexts.runningClose)(packageCaption(closing.pkg))
            : MainFormTexts.unsavedClose(packageCaption(closing.pkg)))}
      </DropChangesAlert>
      <AboutBox isOpen={aboutOpen} onClose={() => setAboutOpen(false)} version={readVersion} />
      {autoSave && (
        <AutoSaveDialog
          isOpen={autoSaveOpen}
          onClose={() => setAutoSaveOpen(false)}
          autoSave={autoSave}
          isDesigner={services?.isDesigner}
        />
      )}
      {services?.databaseLogins && <DatabaseLoginDialog logins={services.databaseLogins} />}
      <LockForm lock={lock} />
      <OverlayToaster ref={toaster} position="bottom-right" />
      </QuickAccessContext.Provider>
    </ShellContext.Provider>
  );
}

function AutoSaveDialog({
  isOpen,
  onClose,
  autoSave,
  isDesigner,
}: {
  isOpen: boolean;
  onClose(): void;
  autoSave: AutoSave;
  isDesigner?: () => Promise<boolean>;
}) {
  const [minutes, setMinutes] = useState(autoSave.minutes.get());
  const [designer, setDesigner] = useState(true);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (!isOpen) return;
    setMinutes(autoSave.minutes.get());
    setError(null);
    isDesigner?.().then(setDesigner, () => setDesigner(false));
  }, [isOpen, autoSave, isDesigner]);
  return (
    <Dialog isOpen={isOpen} onClose={onClose} title={MainFormTexts.autoSaveTitle} icon="time" className="auto-save-dialog">
      <DialogBody>
        <FormGroup label={MainFormTexts.autoSaveLabel} helperText={designer ? undefined : AutoSaveTexts.designersOnly} intent={error ? "danger" : "none"}>
          <NumericInput min={0} max={35791} value={minutes} disabled={!designer} onValueChange={(v) => setMinutes(Number.isFinite(v) ? v : 0)} />
        </FormGroup>
        {error && <p className="inspector-error">{error}</p>}
      </DialogBody>
      <DialogFooter
        actions={
          <>
            <Button text="Cancel" onClick={onClose} />
            <Button
              intent="primary"
              text="OK"
              disabled={!designer}
              onClick={() =>
                autoSave.setMinutes(minutes).then(onClose, (e: unknown) => setError(e instanceof Error ? e.message : String(e)))
              }
            />
          </>
        }
      />
    </Dialog>
  );
}
