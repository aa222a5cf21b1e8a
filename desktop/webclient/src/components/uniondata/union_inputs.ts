// The addition of an input to the variables union: the input added, then the node's check; an
// input the check refuses (the limit of input ports passed) is taken back and the node's text
// raised.
export interface UnionInputOps {
  add(): Promise<void>;
  check(): Promise<void>;
  // Removes the input added last.
  takeBack(): Promise<void>;
}

export async function addCheckedInput(ops: UnionInputOps): Promise<void> {
  await ops.add();
  try {
    await ops.check();
  } catch (e) {
    await ops.takeBack();
    throw e;
  }
}
