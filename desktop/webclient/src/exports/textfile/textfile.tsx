// The Text File export's editor. The target: a name typed (control variables as %Name%) or
// chosen in the host's save dialog, its code page, byte-order mark and line ending. The
// format: delimited or fixed width, the header line, delimiter, qualifier, separators, date
// and time formats and the texts of null, true and false. The preview: the lines the export
// would write for the first rows of its input (the input's source runs when the editor opens;
// the kept changes are written first, as the preview reads the node's settings).
import { Button, Callout, NonIdealState } from "@blueprintjs/core";
import { useState } from "react";

import { chooseSaveFile } from "../../app/dialogs";
import { IQZExportTextFile_Preview_Layout, IQZExportTextFileComponentVendor_GUID } from "../../generated/qz.text_files";
import { IQZExportTextFile_Proxy } from "../../generated/qz.text_files.rpc";
import { type FieldSpec, PropertyGrid } from "../../propinspector/PropertyGrid";
import { settingsObject } from "../../components/shared";
import { type CallControl, followTrackedCall, sessionTracker, TrackedProgress, useTrackedOperation } from "../../components/tracked_call";
import { CodePages, PreviewRowCount, TextFileFilter } from "../../imports/textfile/textfile";
import { doneStep, genericComponentStep } from "../../wizards/steps";
import { ControlVariablesPort, type WizardScope, type WizardVendor } from "../../wizards/wizard";
import "../../imports/files.css";

// The Text File export kind's vendor GUID (IQZExportTextFileComponentVendor).
export const TextExportVendorGuid = IQZExportTextFileComponentVendor_GUID;
export const DataSourcePort = "DataSource";

export const TextExportTexts = {
  file: "File",
  format: "Format",
  preview: "Preview",
  all: "All settings",
  showLines: "Show the lines written",
  writing: "Writing the preview's lines",
  cancelled: "The preview of the lines written was cancelled",
  noLines: "Nothing would be written: link the input and run its source",
  noExport: "The node is not a text file export",
} as const;

// The file chosen in the host's save dialog (null: cancelled, or no host).
export function chooseTarget(current: string): Promise<string | null> {
  return chooseSaveFile(current, TextFileFilter, "csv");
}

export const TargetFields: readonly FieldSpec[] = [
  { name: "FileName", form: "trigger", onTrigger: (current) => chooseTarget(current ?? "") },
  { name: "CodePage", form: "combo", options: CodePages },
  { name: "WriteBOM" },
  { name: "LineEnding" },
];

export const ExportFormatFields: readonly FieldSpec[] = [
  { name: "FormatType" },
  { name: "CaptionType" },
  { name: "DelimiterChar" },
  { name: "TextQualifier" },
  { name: "DecimalSeparator" },
  { name: "DateFormat" },
  { name: "DateSeparator" },
  { name: "TimeFormat" },
  { name: "TimeSeparator" },
  { name: "ValueNull" },
  { name: "ValueTrue" },
  { name: "ValueFalse" },
];

// The lines the export would write for the first rows (Preview through its twin, a tracked
// call: its input's source may run first), the kept changes written first.
export async function exportPreview(scope: WizardScope, control: CallControl = { cancelled: () => false }): Promise<string[]> {
  return scope.session.applyThen(
    async () => {
      const engine = await settingsObject(scope, IQZExportTextFile_Proxy);
      if (!engine) throw new Error(TextExportTexts.noExport);
      const item = await engine.PreviewAsync(PreviewRowCount);
      const values = await followTrackedCall(item, IQZExportTextFile_Preview_Layout, await sessionTracker(scope), control, () => new Error(TextExportTexts.cancelled));
      return values.Result as string[];
    },
    { read: true },
  );
}

function PreviewStep({ scope }: { scope: WizardScope }) {
  const op = useTrackedOperation();
  const [lines, setLines] = useState<string[] | null>(null);
  return (
    <div className="files-step">
      <div className="files-bar">
        <Button
          icon="align-left"
          text={TextExportTexts.showLines}
          loading={op.busy !== null}
          onClick={() => void op.run(TextExportTexts.writing, async (control) => setLines(await exportPreview(scope, control)))}
        />
      </div>
      {op.busy !== null && <TrackedProgress className="files-progress" text={op.busy} percent={op.percent} onCancel={op.cancel} />}
      {op.error && <Callout intent="danger" className="files-error">{op.error}</Callout>}
      {lines &&
        (lines.length === 0 ? (
          <NonIdealState icon="th-disconnect" description={TextExportTexts.noLines} />
        ) : (
          <ol className="files-raw" aria-label={TextExportTexts.preview}>
            {lines.map((l, i) => (
              <li key={i}>{l}</li>
            ))}
          </ol>
        ))}
    </div>
  );
}

export const TextExportWizard: WizardVendor = {
  // The rows previewed, and the name's %Name% substituted as the run substitutes it.
  activateInputs: [DataSourcePort, ControlVariablesPort],
  steps: () => [
    { id: "file", title: TextExportTexts.file, render: (scope) => <PropertyGrid source={scope.settings} enums={scope.enums} fields={TargetFields} /> },
    { id: "format", title: TextExportTexts.format, render: (scope) => <PropertyGrid source={scope.settings} enums={scope.enums} fields={ExportFormatFields} /> },
    { id: "preview", title: TextExportTexts.preview, render: (scope) => <PreviewStep scope={scope} /> },
    genericComponentStep(TextExportTexts.all),
    doneStep(),
  ],
};
