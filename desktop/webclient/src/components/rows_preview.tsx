// The preview step's view that the row filter's and the sort node's editors share: a hint, the
// button that runs the preview, its failure, a notice the preview gives (a scan limit) and the
// rows it shows (their count above them). Its elements' classes are the editor's prefix
// followed by -preview, -hint, -error, -limit, -none, -count and -rows.
import { Button, Callout, HTMLTable, type IconName, NonIdealState, Spinner } from "@blueprintjs/core";
import { useState } from "react";

import { formatVariant } from "../propedit/formats";
import type { VariantValue } from "../rpc/variant";
import type { WizardScope } from "../wizards/wizard";
import { message } from "./shared";

export interface RowsPreview {
  readonly columns: readonly string[];
  readonly rows: readonly (readonly VariantValue[])[];
}

export interface RowsPreviewTexts {
  readonly hint: string;
  readonly show: string;
  readonly empty: string;
  readonly rows: (n: number) => string;
}


// The columns and rows of a preview as a table.
export function RowsTable({ preview, className }: { preview: RowsPreview; className: string }) {
  return (
    <div className="wizard-preview">
      <HTMLTable compact striped className={className}>
        <thead>
          <tr>
            {preview.columns.map((c, k) => (
              <th key={k}>{c}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {preview.rows.map((row, r) => (
            <tr key={r}>
              {row.map((v, k) => (
                <td key={k}>{formatVariant(v)}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </HTMLTable>
    </div>
  );
}

export function RowsPreviewView<T extends RowsPreview>(props: {
  scope: WizardScope;
  prefix: string;
  texts: RowsPreviewTexts;
  emptyIcon: IconName;
  run: (scope: WizardScope) => Promise<T>;
  // A spinner beside the button while the preview runs.
  spinner?: boolean;
  // The preview's notice, shown as a warning above its rows.
  notice?: (preview: T) => string | null;
}) {
  const { scope, prefix, texts } = props;
  const [state, setState] = useState<{ busy: boolean; preview?: T; error?: string }>({ busy: false });
  const show = async () => {
    setState({ busy: true });
    try {
      setState({ busy: false, preview: await props.run(scope) });
    } catch (e) {
      setState({ busy: false, error: message(e) });
    }
  };
  const { preview } = state;
  const notice = preview && props.notice ? props.notice(preview) : null;
  return (
    <div className={`${prefix}-preview`}>
      <p className={`${prefix}-hint`}>{texts.hint}</p>
      <Button icon="eye-open" text={texts.show} loading={state.busy} onClick={() => void show()} />
      {props.spinner && state.busy && <Spinner size={20} />}
      {state.error !== undefined && (
        <Callout intent="danger" className={`${prefix}-error`}>
          {state.error}
        </Callout>
      )}
      {notice && (
        <Callout intent="warning" className={`${prefix}-limit`}>
          {notice}
        </Callout>
      )}
      {preview &&
        (preview.rows.length === 0 ? (
          <NonIdealState icon={props.emptyIcon} description={texts.empty} className={`${prefix}-none`} />
        ) : (
          <>
            <p className={`${prefix}-count`}>{texts.rows(preview.rows.length)}</p>
            <RowsTable preview={preview} className={`${prefix}-rows`} />
          </>
        ))}
    </div>
  );
}
