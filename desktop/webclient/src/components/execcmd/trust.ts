// Whether the package of a program execution node may run programs on this computer, and the
// user's word that it may: asked of the server session (the work folder's trusted-packages
// record), never by running a command.
import { IQZModelPackage_GUID } from "../../generated/qz.package";
import { IQZModelPackage_Proxy } from "../../generated/qz.package.rpc";
import type { IQZLocalOrmelinServerSession_Proxy } from "../../generated/qz.server.rpc";
import type { ObjectProxy } from "../../rpc/proxy";

export const TrustTexts = {
  trusted: "This package may run programs on this computer.",
  notTrusted: "This package is not trusted: its Program Execution nodes do not run their commands on this computer.",
  unknown: "Whether this package may run programs cannot be told here.",
  trust: "Trust this package…",
  prompt: (name: string) =>
    `Trust ${name ? `the package ${name}` : "this package"}? Its Program Execution nodes will run the commands they hold on this computer with your rights. Trust only a package whose origin you know.`,
  confirm: "Trust",
  cancel: "Cancel",
} as const;

export type TrustState = "trusted" | "not-trusted" | "unknown";

export interface PackageTrust {
  state(): Promise<TrustState>;
  // The package's file ("" for a draft).
  name(): Promise<string>;
  trust(): Promise<void>;
}

// The trust of the package found in the node's scope, through the server session.
export function packageTrust(session: IQZLocalOrmelinServerSession_Proxy | null, find: (guid: string) => Promise<ObjectProxy | null>): PackageTrust {
  const pkg = () => find(IQZModelPackage_GUID);
  return {
    state: async () => {
      const p = await pkg();
      if (!session || !p) return "unknown";
      return (await session.IsPackageTrusted(p)) ? "trusted" : "not-trusted";
    },
    name: async () => {
      const p = await pkg();
      const model = p ? await p.$queryInterface(IQZModelPackage_Proxy) : null;
      return model ? model.get_FileName() : "";
    },
    trust: async () => {
      const p = await pkg();
      if (!session || !p) throw new Error(TrustTexts.unknown);
      await session.TrustPackage(p);
    },
  };
}
