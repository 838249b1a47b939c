import { useEffect, useState } from "react";
import { UserService } from "../../generated/bindings";
import { Dropdown } from "../components/Dropdown";
import { branchEntries } from "../logic/branches";
import { useBranch } from "../state/session";

export function BranchSelector() {
  const { appId, branch, setBranch } = useBranch();
  const [names, setNames] = useState<string[] | null>(null);

  useEffect(() => {
    let live = true;
    UserService.ListAvailableBranches(Number(appId))
      .then((list) => live && setNames((list ?? []).map((b) => b.name)))
      .catch(() => live && setNames(null));
    return () => {
      live = false;
    };
  }, [appId]);

  return (
    <Dropdown
      text={`Branch: ${branch}`}
      menuLabel="Branches"
      items={branchEntries(names).map((name) => ({ value: name, label: name }))}
      chosen={branch}
      onChoose={setBranch}
    />
  );
}
