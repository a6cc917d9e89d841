"""Claims per second through the Python package zkpps, each way of calling
it, on the realistic mix (tools/claim_mix.h):

    build/release/tools/gen_claims --count 200000 --seed 9 --out /tmp/claims.txt
    PYTHONPATH=build/release/python /usr/bin/python3 benchmarks/zkpps_bench.py /tmp/claims.txt

Each figure is the best of three runs.
"""

import sys
import threading
import time

import zkpps


def best(f, runs=3):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        f()
        times.append(time.perf_counter() - start)
    return min(times)


def analysts_frame(pd, texts):
    """The claims as an analyst's frame has them: dates as integers,
    measures and rates as floats (NaN where the claim has none), codes as
    str, the detail fields left out."""
    frame = pd.DataFrame({
        "bill_thru_date": texts["bill_thru_date"].astype("int64"),
        "bill_birth_date": texts["bill_birth_date"].astype("int64"),
        "bill_height": texts["bill_height"].astype(float),
        "bill_weight": texts["bill_weight"].astype(float),
        "bill_special_wage_index": pd.to_numeric(texts["bill_special_wage_index"]),
        "bill_facility_rate": pd.to_numeric(texts["bill_facility_rate"]),
    })
    for name in ("bill_cond_code", "bill_rev_code", "bill_msa_code", "bill_cbsa_code", "bill_special_pmt_ind",
                 "bill_provider_type", "bill_detail_flag"):
        frame[name] = texts[name]
    return frame


def main():
    claims = open(sys.argv[1]).read().splitlines()
    buffer = "".join(claims).encode("ascii")
    n = len(claims)
    p = zkpps.Pricer()
    p.price_buffer(buffer[:123 * 1000])  # the first claim of each window binds its calculator
    print(f"{n} claims, data set {zkpps.data_set}")
    print(f"price() one by one:     {n / best(lambda: [p.price(c) for c in claims]) / 1e6:.2f} million/s")
    print(f"price_many(list of str): {n / best(lambda: p.price_many(claims)) / 1e6:.2f} million/s")
    buffer_rate = n / best(lambda: p.price_buffer(buffer))
    print(f"price_buffer(bytes):    {buffer_rate / 1e6:.2f} million/s")

    def frame_rate(what, f):
        rate = n / best(f)
        print(f"{what}: {rate / 1e6:.2f} million/s ({rate / buffer_rate:.2f} x price_buffer)")
    try:
        import pandas as pd
    except ImportError:
        pd = None
    if pd is not None:
        frame = pd.DataFrame({"claim": claims})
        frame_rate("price_frame(column of records)", lambda: zkpps.price_frame(frame, pricer=p))
        frame_rate("price_frame(column of records, numbers='decimal')",
                   lambda: zkpps.price_frame(frame, pricer=p, numbers="decimal"))
        print(f"read_claims(file):      {n / best(lambda: zkpps.read_claims(sys.argv[1])) / 1e6:.2f} million/s")
        texts = zkpps.read_claims(sys.argv[1])
        frame_rate("price_frame(named columns of str, as read_claims gives)",
                   lambda: zkpps.price_frame(texts, pricer=p))
        typed = analysts_frame(pd, texts)
        frame_rate("price_frame(named columns of numbers and str)", lambda: zkpps.price_frame(typed, pricer=p))
        coded = typed.astype({name: "category" for name in typed.columns if typed[name].dtype == object})
        frame_rate("price_frame(named columns of numbers and category)", lambda: zkpps.price_frame(coded, pricer=p))
    for threads in (2, 4, 8):
        pricers = [zkpps.Pricer() for _ in range(threads)]
        for q in pricers:
            q.price_buffer(buffer[:123 * 1000])

        def run():
            workers = [threading.Thread(target=q.price_buffer, args=(buffer,)) for q in pricers]
            for w in workers:
                w.start()
            for w in workers:
                w.join()

        print(f"price_buffer, {threads} threads with a Pricer each: {threads * n / best(run) / 1e6:.2f} million/s")


if __name__ == "__main__":
    main()
