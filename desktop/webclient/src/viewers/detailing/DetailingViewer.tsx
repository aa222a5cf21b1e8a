// The drill-down panel of a view: the rows behind the cells selected in the view, shown by the
// view's drill-down as a table, as a form (one row at a time) or as statistics. The panel
// numbers its selections itself, takes only the newest one's notices, and shows a failed run's
// error as the server tells it.
import { useCallback, useEffect, useRef, useState } from "react";

import type { IQZDelegateConnectionCookie_Proxy } from "../../generated/qz.core.rpc";
import { IQZDetailingViewChangeDelegate_InterfaceID } from "../../generated/qz.views";
import { IQZBrowseViewDetailing_Proxy, IQZBrowseView_Proxy, type IQZRowDetailing_Proxy } from "../../generated/qz.views.rpc";
import type { ObjectProxy } from "../../rpc/proxy";
import { DefaultGridOptions, mergeCell, shownText } from "../browse/browse";
import { BrowseViewer } from "../../app/grids";
import {
  type DetailingNotice,
  DetailingTexts,
  DetailingType,
  DetailingVersions,
  MaxDetailingRows,
  recordStep,
  errorShown,
  shownNotice,
} from "./detailing";

interface Opened {
  detailing: IQZRowDetailing_Proxy;
  versions: DetailingVersions;
  cookie: IQZDelegateConnectionCookie_Proxy | null;
}

// One row of the embedded table view at a time: each shown column's name and text.
function DetailingForm({ engine, onError }: { engine: ObjectProxy; onError(e: unknown): void }) {
  const [index, setIndex] = useState(0);
  const [record, setRecord] = useState<{ count: number; fields: { name: string; text: string }[] } | null>(null);
  useEffect(() => {
    let alive = true;
    (async () => {
      const view = await engine.$queryInterface(IQZBrowseView_Proxy);
      const data = view ? await view.get_ViewDataSource() : null;
      const list = view ? await view.get_ViewColumns() : null;
      if (!view || !data || !list) return;
      const columns: { name: string; source: number }[] = [];
      const n = await list.get_Count();
      for (let i = 0; i < n; ++i) {
        const item = await list.getItem(i);
        if (!item || !(await item.get_InGrid())) continue;
        const source = await item.get_SourceColumnIndex();
        if (source >= 0) columns.push({ name: await item.get_Name(), source });
      }
      const page = await data.GetDataPage(
        columns.map((c) => c.source),
        BigInt(index),
        BigInt(index),
      );
      const cells = page.Cells[0] ?? [];
      if (alive)
        setRecord({
          count: Number(page.RowCount),
          fields: columns.map((c, i) => ({ name: c.name, text: cells[i] ? shownText(mergeCell([], cells[i]!), DefaultGridOptions) : "" })),
        });
    })().catch((e: unknown) => alive && onError(e));
    return () => {
      alive = false;
    };
  }, [engine, index, onError]);
  if (!record) return <div className="detailing-form" />;
  return (
    <div className="detailing-form">
      <div className="detailing-form-bar">
        <button type="button" disabled={index === 0} onClick={() => setIndex(recordStep(index, record.count, -1))}>
          {DetailingTexts.previous}
        </button>
        <span className="detailing-record">{DetailingTexts.record(index, record.count)}</span>
        <button type="button" disabled={index + 1 >= record.count} onClick={() => setIndex(recordStep(index, record.count, 1))}>
          {DetailingTexts.next}
        </button>
      </div>
      {record.fields.map((f) => (
        <div key={f.name} className="detailing-field">
          <span className="detailing-field-name">{f.name}</span>: <span className="detailing-field-value">{f.text}</span>
        </div>
      ))}
    </div>
  );
}

// The error of a failed run, as the server kept it for its type and version.
function DetailingError({ detailing, type, version }: { detailing: IQZRowDetailing_Proxy; type: number; version: bigint }) {
  const [text, setText] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    detailing.GetViewStatusError(type, version).then(
      (t) => alive && setText(t),
      (e: unknown) => alive && setText(e instanceof Error ? e.message : String(e)),
    );
    return () => {
      alive = false;
    };
  }, [detailing, type, version]);
  // A cancelled run ends without an error: nothing to show.
  if (!errorShown(text)) return null;
  return (
    <div className="detailing-error" role="alert">
      {text}
    </div>
  );
}

export function DetailingViewer({ view, onError, selection = [] }: { view: ObjectProxy; onError(e: unknown): void; selection?: readonly number[] }) {
  const opened = useRef<Opened | null>(null);
  // The caller's error handler as of the last render (a new one opens nothing again).
  const report = useRef(onError);
  report.current = onError;
  const [ready, setReady] = useState(false);
  const [chosen, setChosen] = useState<number>(DetailingType.Browse);
  // The newest notice of each slot (0 the table, 2 the statistics).
  const [notices, setNotices] = useState<ReadonlyMap<number, DetailingNotice>>(new Map());
  // The newest version sent: what an older selection showed goes at once.
  const [, setNewest] = useState(-1n);

  useEffect(() => {
    let alive = true;
    let made: Opened | null = null;
    const sink = {
      remoteInterfaces: [IQZDetailingViewChangeDelegate_InterfaceID] as readonly number[],
      Invoke: (type: number, version: bigint, engine: object | null, engineChanged: boolean, status: number): void => {
        if (!alive || !made || !made.versions.isNewest(version)) return;
        setNotices((before) => new Map(before).set(type, { type, version, engine, engineChanged, status }));
      },
    };
    (async () => {
      const owner = await view.$queryInterface(IQZBrowseViewDetailing_Proxy);
      const detailing = owner ? await owner.get_Detailing() : null;
      if (!detailing) throw new Error("The view has no detailing");
      made = { detailing, versions: new DetailingVersions(await detailing.get_Version()), cookie: null };
      const point = await detailing.get_OnDetailingViewStatusChange();
      if (point) {
        try {
          made.cookie = await point.Advise(sink);
        } finally {
          point.$dispose();
        }
      }
      const type = await detailing.get_DetailingType();
      await detailing.set_Show(true);
      if (!alive) return;
      opened.current = made;
      setChosen(type);
      setReady(true);
    })().catch((e: unknown) => alive && report.current(e));
    return () => {
      alive = false;
      opened.current = null;
      const gone = made;
      if (!gone) return;
      void gone.detailing.set_Show(false).catch(() => undefined);
      if (gone.cookie) void gone.cookie.Unadvise().catch(() => undefined);
    };
  }, [view]);

  // Each new selection with the next version.
  const key = selection.join(",");
  useEffect(() => {
    const o = opened.current;
    if (!ready || !o || selection.length === 0) return;
    const version = o.versions.next();
    setNewest(version);
    o.detailing.Select(
      selection.slice(0, MaxDetailingRows).map((r) => BigInt(r)),
      version,
    ).catch((e: unknown) => report.current(e));
  }, [ready, key]);

  const choose = (type: number) => {
    const o = opened.current;
    if (!o) return;
    const before = chosen;
    setChosen(type);
    o.detailing.set_DetailingType(type).catch((e: unknown) => {
      setChosen(before);
      onError(e);
    });
  };

  const o = opened.current;
  const slot = chosen === DetailingType.Statistics ? DetailingType.Statistics : DetailingType.Browse;
  const notice = notices.get(slot);
  const shown = notice && o && o.versions.isNewest(notice.version) ? shownNotice(chosen, notice) : { kind: "none" as const };
  // An embedded view of an older selection may still be answering its last reads: their
  // errors are not the user's any more.
  const shownVersion = notice?.version;
  const shownError = useCallback(
    (e: unknown) => {
      if (shownVersion !== undefined && opened.current?.versions.isNewest(shownVersion)) report.current(e);
    },
    [shownVersion],
  );
  return (
    <div className="detailing-view" role="region" aria-label={DetailingTexts.button}>
      <div className="detailing-bar">
        <label>
          {DetailingTexts.type}{" "}
          <select aria-label={DetailingTexts.type} value={chosen} onChange={(e) => choose(Number(e.target.value))}>
            {DetailingTexts.types.map((caption, i) => (
              <option key={caption} value={i}>
                {caption}
              </option>
            ))}
          </select>
        </label>
        {selection.length === 0 && <span className="detailing-hint">{DetailingTexts.nothing}</span>}
        {selection.length > MaxDetailingRows && <span className="detailing-hint">{DetailingTexts.tooMany(MaxDetailingRows)}</span>}
      </div>
      {shown.kind === "table" && (
        <div className="detailing-table">
          <BrowseViewer key={String(notice?.version)} view={shown.engine as ObjectProxy} onError={shownError} embedded />
        </div>
      )}
      {shown.kind === "form" && <DetailingForm key={String(notice?.version)} engine={shown.engine as ObjectProxy} onError={shownError} />}
      {shown.kind === "error" && o && <DetailingError detailing={o.detailing} type={shown.type} version={shown.version} />}
    </div>
  );
}
