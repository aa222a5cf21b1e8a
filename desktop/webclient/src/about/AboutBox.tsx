// The about box: the program's name and the server's version (its "ProductVersion" system
// variable, which the server session hands out as its version information).
import { Button, Classes, Dialog, DialogBody, DialogFooter } from "@blueprintjs/core";
import { useEffect, useState } from "react";

import { IQZVariables_Proxy } from "../generated/qz.data.rpc";
import type { ObjectProxy } from "../rpc/proxy";

export const AboutTexts = {
  title: "About Tavrelo Vessa",
  product: "Tavrelo Vessa",
  description: "A visual analytics workbench.",
  version: (v: string) => `Version ${v}`,
  unknownVersion: "Version unknown",
} as const;

export const VersionVariable = "ProductVersion";

// The server's version from its version information: the value of ProductVersion among its
// variables; null when the server offers none.
export async function readServerVersion(session: { get_Version(): Promise<ObjectProxy | null> }): Promise<string | null> {
  const info = await session.get_Version();
  const variables = info ? await info.$queryInterface(IQZVariables_Proxy) : null;
  if (!variables) return null;
  const count = await variables.get_Count();
  for (let i = 0; i < count; ++i) {
    const v = await variables.getItem(i);
    if (!v || (await v.get_Name()) !== VersionVariable) continue;
    const value = await v.get_Value();
    return value && !(await value.get_IsNull()) ? await value.get_AsString() : null;
  }
  return null;
}

// The version line for the server's answer: its version, or that it is unknown when the server
// offers none or the question fails.
export function versionText(answer: Promise<string | null>): Promise<string> {
  return answer.then(
    (v) => (v ? AboutTexts.version(v) : AboutTexts.unknownVersion),
    () => AboutTexts.unknownVersion,
  );
}

// The box's content: the product, the version line (null while it is asked) and the description.
export function AboutContent({ version }: { version: string | null }) {
  return (
    <>
      <p className={`${Classes.TEXT_LARGE} about-product`}>{AboutTexts.product}</p>
      <p className="about-version">{version ?? "…"}</p>
      <p className={Classes.TEXT_MUTED}>{AboutTexts.description}</p>
    </>
  );
}

export function AboutBox({
  isOpen,
  onClose,
  version,
}: {
  isOpen: boolean;
  onClose(): void;
  version: () => Promise<string | null>;
}) {
  const [text, setText] = useState<string | null>(null);
  useEffect(() => {
    if (!isOpen) return;
    let live = true;
    void versionText(version()).then((t) => live && setText(t));
    return () => {
      live = false;
    };
  }, [isOpen, version]);
  return (
    <Dialog isOpen={isOpen} onClose={onClose} title={AboutTexts.title} icon="info-sign" className="about-box">
      <DialogBody>
        <AboutContent version={text} />
      </DialogBody>
      <DialogFooter actions={<Button intent="primary" text="OK" onClick={onClose} />} />
    </Dialog>
  );
}
