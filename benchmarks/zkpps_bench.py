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


def main():
    claims = open(sys.argv[1]).read().splitlines()
    buffer = "".join(claims).encode("ascii")
    n = len(claims)
    p = zkpps.Pricer()
    p.price_buffer(buffer[:123 * 1000])  # the first claim of each window binds its calculator
    print(f"{n} claims, data set {zkpps.data_set}")
    print(f"price() one by one:     {n / best(lambda: [p.price(c) for c in claims]) / 1e6:.2f} million/s")
    print(f"price_many(list of str): {n / best(lambda: p.price_many(claims)) / 1e6:.2f} million/s")
    print(f"price_buffer(bytes):    {n / best(lambda: p.price_buffer(buffer)) / 1e6:.2f} million/s")
    try:
        import pandas as pd
    except ImportError:
        pd = None
    if pd is not None:
        frame = pd.DataFrame({"claim": claims})
        print(f"price_frame(DataFrame): {n / best(lambda: zkpps.price_frame(frame, pricer=p)) / 1e6:.2f} million/s")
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
