// The main form: the navigation tree on the left, the selected node's view on the right.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { writeAddressPath } from "./address";
import { ConsolePanel } from "./ConsolePanel";
import { ErrorBox } from "./ErrorBox";
import { NavTree } from "./NavTree";
import { type NavNode, type WorkflowOf, buildNavigation, navPath, openNavAddress, packageCaption } from "./navigation";
import { PackageCommands, PackagesView } from "./PackagesView";
import { WorkflowView } from "./WorkflowView";
import type { WorkflowModel } from "./workflow_model";
import { ProxyWorkflowModel } from "./workflow_proxy_model";
import type { ModuleEntry, PackageEntry, Workbench } from "./workbench";

interface Props {
  workbench: Workbench;
  // The address to open (the page's hash), again at every change of its serial.
  address: { readonly hash: string; readonly serial: number };
  onAddress?(hash: string): void;
  // The workflow model of a module (default: through the server's model interfaces).
  workflowModel?(module: ModuleEntry): WorkflowModel | null;
}

function parentKeys(key: string): string[] {
  const parts = key.split("/");
  return parts.map((_, i) => parts.slice(0, i + 1).join("/"));
}

export function MainForm({ workbench, address, onAddress, workflowModel }: Props) {
  // One workflow model for each module: the tree's nodes and the canvas read the same.
  const workflowOf = useMemo<WorkflowOf>(() => {
    const models = new Map<ModuleEntry, WorkflowModel | null>();
    return (m) => {
      if (!models.has(m)) models.set(m, workflowModel ? workflowModel(m) : new ProxyWorkflowModel(m.item));
      return models.get(m)!;
    };
  }, [workflowModel]);
  const root = useMemo(() => buildNavigation(workbench, workflowOf), [workbench, workflowOf]);
  const [version, setVersion] = useState(0);
  const [selected, setSelected] = useState<NavNode | null>(null);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set(["root", "packages"]));
  const [error, setError] = useState<{ error: unknown; title?: string } | null>(null);
  const [roots, setRoots] = useState<readonly NavNode[]>([]);

  useEffect(() => workbench.subscribe(() => setVersion((v) => v + 1)), [workbench]);
  useEffect(() => {
    void root.children().then(setRoots);
  }, [root, version]);

  const select = useCallback(
    (node: NavNode) => {
      setSelected(node);
      setExpanded((e) => new Set([...e, ...parentKeys(node.key)]));
      onAddress?.(writeAddressPath(navPath(node)));
    },
    [onAddress],
  );

  // A change of the packages (a save under a new name) rewrites the selected node's address.
  const selectedRef = useRef<NavNode | null>(null);
  selectedRef.current = selected;
  useEffect(() => {
    if (version > 0 && selectedRef.current) onAddress?.(writeAddressPath(navPath(selectedRef.current)));
  }, [version, onAddress]);

  const run = useCallback((action: () => Promise<unknown>) => {
    action().catch((e: unknown) => setError({ error: e }));
  }, []);

  // The start address, and every address the page is sent to later; an empty one, or one
  // that fails or leads to no node, shows the home page.
  useEffect(() => {
    void openNavAddress(root, address.hash, {
      folderExists: async () => false,
      openPackage: async (path) => {
        const p = await workbench.open(path);
        const packages = (await root.children()).find((n) => n.kind === "packages");
        return (await packages?.children())?.find((n) => n.pkg === p) ?? null;
      },
    }).then((r) => {
      if (r.error) setError({ error: new Error(r.error) });
      select(r.node);
    });
  }, [root, address, workbench, select]);

  const showPackage = useCallback(
    async (p: PackageEntry) => {
      const packages = (await root.children()).find((n) => n.kind === "packages");
      const node = (await packages?.children())?.find((n) => n.pkg === p);
      if (node) select(node);
    },
    [root, select],
  );

  const current = selected?.pkg ?? null;
  let view;
  switch (selected?.kind) {
    case "package":
      view = (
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
      break;
    case "modelunit":
    case "workflow":
    case "modelnode":
    case "modelinputports":
    case "modeloutputports":
    case "modelport":
      // The module's workflow, with the node selected that the tree's node is of.
      view = (
        <WorkflowView
          key={selected.workflowKey}
          pkg={current!}
          module={selected.module!}
          model={workflowOf(selected.module!)}
          selectNode={selected.nodeId ?? null}
          run={run}
        />
      );
      break;
    case "homepage":
      view = (
        <div className="view home-view">
          <h2>Tavrelo Vessa</h2>
          <PackageCommands workbench={workbench} current={null} run={run} onOpened={(p) => void showPackage(p)} />
        </div>
      );
      break;
    default:
      view = (
        <PackagesView workbench={workbench} current={current} run={run} onOpened={(p) => void showPackage(p)} />
      );
  }

  return (
    <div className="main-form">
      <nav className="navigation">
        <NavTree
          roots={roots}
          selected={selected?.key ?? null}
          expanded={expanded}
          version={version}
          onSelect={select}
          onToggle={(n) =>
            setExpanded((e) => {
              const next = new Set(e);
              if (next.has(n.key)) next.delete(n.key);
              else next.add(n.key);
              return next;
            })
          }
        />
      </nav>
      <div className="content-column">
        <main className="content">{view}</main>
        <ConsolePanel />
      </div>
      {error && <ErrorBox error={error.error} title={error.title} onClose={() => setError(null)} />}
    </div>
  );
}
