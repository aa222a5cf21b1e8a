// Whether a view kind may be linked to a socket, asked before the view is made: every input of
// the kind is asked, as the server asks a link's target when the link would complete (its
// input constraints verify the source's socket; an input without constraints takes any).
// The proxies read are given back.

export interface ViewInputConstraints {
  VerifySocket(socket: object | null, mode: number, raise: boolean): Promise<boolean>;
  $dispose?(): void;
}
export interface ViewInputSocketDef {
  get_ConstraintDefs(): Promise<ViewInputConstraints | null>;
  $dispose?(): void;
}
export interface ViewInputDef {
  get_SocketDef(): Promise<ViewInputSocketDef | null>;
  $dispose?(): void;
}
export interface ViewInputDefs {
  get_Count(): Promise<number>;
  getItem(index: number): Promise<ViewInputDef | null>;
}

// TQZModelSocketConstraintMode: a link being drawn (mscmConnectLink).
export const ConnectLinkMode = 0;

// True when the kind has inputs and each takes socket; false without a socket, for a kind
// without inputs, or at the first input that refuses it (the others are not asked).
export async function viewInputsTake(defs: ViewInputDefs | null, socket: object | null, mode = ConnectLinkMode): Promise<boolean> {
  if (!defs || !socket) return false;
  const count = await defs.get_Count();
  if (count <= 0) return false;
  for (let i = 0; i < count; ++i) {
    const item = await defs.getItem(i);
    if (!item) return false;
    const def = await item.get_SocketDef().finally(() => item.$dispose?.());
    if (!def) return false;
    const constraints = await def.get_ConstraintDefs().finally(() => def.$dispose?.());
    if (!constraints) continue;
    try {
      if (!(await constraints.VerifySocket(socket, mode, false))) return false;
    } finally {
      constraints.$dispose?.();
    }
  }
  return true;
}
