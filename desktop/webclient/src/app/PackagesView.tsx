// The open packages: create, open, save and save as.
import type { PackageEntry, Workbench } from "./workbench";
import { folderAddress } from "./links";
import { packageCaption } from "./navigation";

interface Props {
  workbench: Workbench;
  current: PackageEntry | null;
  run(action: () => Promise<unknown>): void;
  onOpened(p: PackageEntry): void;
}

export function PackageCommands({ workbench, current, run, onOpened }: Props) {
  return (
    <div className="toolbar">
      <button type="button" onClick={() => run(async () => onOpened(await workbench.create()))}>
        New package
      </button>
      <button
        type="button"
        onClick={() =>
          run(async () => {
            const p = await workbench.open();
            if (p) onOpened(p);
          })
        }
      >
        Open…
      </button>
      <button type="button" disabled={!current} onClick={() => current && run(() => workbench.save(current))}>
        Save
      </button>
      <button type="button" disabled={!current} onClick={() => current && run(() => workbench.saveAs(current))}>
        Save as…
      </button>
    </div>
  );
}

export function PackagesView(props: Props) {
  const { workbench, current, onOpened } = props;
  return (
    <div className="view packages-view">
      <h2>Packages</h2>
      <PackageCommands {...props} />
      <table className="package-list">
        <thead>
          <tr>
            <th>Name</th>
            <th>File</th>
            <th>Modules</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {workbench.packages.map((p, i) => (
            <tr key={i} className={p === current ? "selected" : ""} onClick={() => onOpened(p)}>
              <td>{packageCaption(p)}</td>
              <td>{p.fileName || "(not saved)"}</td>
              <td>{p.modules.length}</td>
              <td>
                {p.fileName && (
                  <a href={folderAddress(p.fileName)} target="_blank" rel="noreferrer" onClick={(e) => e.stopPropagation()}>
                    Show in folder
                  </a>
                )}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
