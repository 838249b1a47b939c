import { useEffect, useRef, useState } from "react";
import { UserService } from "../../generated/bindings";
import { ChevronDownIcon } from "../components/icons";
import { branchEntries } from "../logic/branches";
import { useBranch } from "../state/session";

export function BranchSelector() {
  const { appId, branch, setBranch } = useBranch();
  const [names, setNames] = useState<string[] | null>(null);
  const [open, setOpen] = useState(false);
  const menu = useRef<HTMLUListElement>(null);
  const button = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    let live = true;
    UserService.ListAvailableBranches(Number(appId))
      .then((list) => live && setNames((list ?? []).map((b) => b.name)))
      .catch(() => live && setNames(null));
    return () => {
      live = false;
    };
  }, [appId]);

  useEffect(() => {
    if (open) menu.current?.querySelector<HTMLButtonElement>('[aria-checked="true"], button')?.focus();
  }, [open]);

  const entries = branchEntries(names);
  const choose = (name: string) => {
    setOpen(false);
    setBranch(name);
    button.current?.focus();
  };
  const moveFocus = (delta: number) => {
    const items = [...(menu.current?.querySelectorAll<HTMLButtonElement>("button") ?? [])];
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    items[(at + delta + items.length) % items.length]?.focus();
  };

  return (
    <div
      className="branch-selector"
      data-orv-nodrag
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setOpen(false);
      }}
    >
      <button
        ref={button}
        type="button"
        className="dropdown-button"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        Branch: {branch} <ChevronDownIcon />
      </button>
      {open && (
        <ul
          ref={menu}
          className="dropdown-menu"
          role="menu"
          aria-label="Branches"
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              setOpen(false);
              button.current?.focus();
            } else if (e.key === "ArrowDown") {
              e.preventDefault();
              moveFocus(1);
            } else if (e.key === "ArrowUp") {
              e.preventDefault();
              moveFocus(-1);
            }
          }}
        >
          {entries.map((name) => (
            <li key={name}>
              <button type="button" role="menuitemradio" aria-checked={name === branch} onClick={() => choose(name)}>
                {name}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
